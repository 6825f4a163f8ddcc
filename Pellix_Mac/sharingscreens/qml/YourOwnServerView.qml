import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// Your own server: servers found on the network, Ollama by address, pairing another computer
// that shares its models, and the paired servers. Every decision is the view model's.
Rectangle {
    id: root
    objectName: "your-own-server"
    required property QtObject servers
    signal done()
    implicitWidth: 520
    implicitHeight: 560
    color: PelColor.surfaceCanvas

    component Heading: Text {
        textFormat: Text.PlainText; font.weight: Font.DemiBold; color: PelColor.textPrimary
    }
    component Note: Text {
        Layout.fillWidth: true; textFormat: Text.PlainText; wrapMode: Text.Wrap; color: PelColor.textSecondary
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Text { Layout.fillWidth: true; text: "Your own server"; textFormat: Text.PlainText; font.pixelSize: AppFont.title.pixelSize; font.bold: true; color: PelColor.textPrimary }
            Button { objectName: "own-server-done"; text: "Done"; onClicked: root.done() }
        }
        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ColumnLayout {
                width: scroller.availableWidth - 32
                x: 16
                spacing: 8

                Heading { text: "On this network" }
                Note {
                    objectName: "own-server-discovery"
                    visible: !root.servers.discoveryAvailable
                    text: "Finding servers on the network is unavailable. You can still add one by its address."
                }
                Repeater {
                    model: root.servers.foundServers
                    delegate: Text {
                        required property var modelData
                        text: modelData.name; textFormat: Text.PlainText; color: PelColor.textPrimary
                    }
                }

                Heading { text: "Ollama" }
                RowLayout {
                    Layout.fillWidth: true
                    TextField { id: ollamaField; objectName: "own-server-ollama-address"; Layout.fillWidth: true; placeholderText: "192.168.1.20:11434" }
                    Button { objectName: "own-server-ollama-use"; text: "Use"; enabled: ollamaField.text.length > 0; onClicked: root.servers.useOllamaAt(ollamaField.text) }
                }

                Heading { text: "Another computer sharing its models" }
                RowLayout {
                    Layout.fillWidth: true
                    TextField { id: linkField; objectName: "own-server-link"; Layout.fillWidth: true; text: root.servers.pendingLink; placeholderText: "Paste the pair details (pellix://pair?…)" }
                    Button {
                        objectName: "own-server-pair-link"; text: "Pair"
                        enabled: linkField.text.length > 0 && root.servers.phase !== "pairing"
                        onClicked: root.servers.pairWithLink(linkField.text)
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    TextField { id: addressField; objectName: "own-server-address"; Layout.fillWidth: true; placeholderText: "Address" }
                    TextField { id: codeField; objectName: "own-server-code"; Layout.preferredWidth: 110; placeholderText: "Code"; inputMethodHints: Qt.ImhDigitsOnly }
                    Button {
                        objectName: "own-server-check"; text: "Continue"
                        enabled: addressField.text.length > 0 && codeField.text.length > 0 && root.servers.phase !== "pairing" && root.servers.phase !== "checking"
                        onClicked: root.servers.checkAddress(addressField.text, codeField.text)
                    }
                }
                ColumnLayout {
                    objectName: "own-server-confirm"
                    visible: root.servers.phase === "confirm"
                    Layout.fillWidth: true
                    spacing: 4
                    Note { text: "Check that the sharing computer shows this fingerprint before you pair. If it differs, someone else may be answering." }
                    Text {
                        objectName: "own-server-fingerprint"
                        text: root.servers.offeredFingerprint
                        textFormat: Text.PlainText; font.family: "monospace"; font.pixelSize: 18; color: PelColor.textPrimary
                    }
                    RowLayout {
                        Button { objectName: "own-server-confirm-match"; text: "They match, pair"; onClicked: root.servers.confirmFingerprint() }
                        Button { objectName: "own-server-confirm-cancel"; text: "Cancel"; onClicked: root.servers.cancelPairing() }
                    }
                }
                BusyIndicator { visible: root.servers.phase === "checking" || root.servers.phase === "pairing"; running: visible; Layout.preferredHeight: 24; Layout.preferredWidth: 24 }
                Text {
                    objectName: "own-server-message"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: root.servers.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.servers.phase === "failed" ? PelColor.statusDanger : PelColor.textSecondary
                }

                Heading { text: "Paired servers" }
                Note { visible: root.servers.pairedServers.length === 0; text: "None yet." }
                Repeater {
                    model: root.servers.pairedServers
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Text { Layout.fillWidth: true; text: modelData.name; textFormat: Text.PlainText; elide: Text.ElideRight; color: PelColor.textPrimary }
                            Text { Layout.fillWidth: true; text: modelData.address + " · " + modelData.fingerprint; textFormat: Text.PlainText; elide: Text.ElideRight; color: PelColor.textSecondary }
                        }
                        Button { objectName: "own-server-forget-" + modelData.id; text: "Forget"; onClicked: root.servers.forgetServer(modelData.id) }
                    }
                }
            }
        }
    }
}
