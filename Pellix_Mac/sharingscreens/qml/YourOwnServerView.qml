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
    readonly property string phase: root.servers ? root.servers.phase : ""
    // The network is browsed only while this screen shows.
    // The view model can be gone first when the hosting sheet is torn down.
    onVisibleChanged: if (root.servers) root.servers.setScreenShown(root, visible)
    Component.onCompleted: if (root.servers) root.servers.setScreenShown(root, visible)
    Component.onDestruction: if (root.servers) root.servers.setScreenShown(root, false)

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
                    visible: root.servers !== null && !root.servers.discoveryAvailable
                    text: "Finding servers on the network is unavailable. You can still add one by its address."
                }
                Note {
                    objectName: "own-server-found-none"
                    visible: root.servers !== null && root.servers.discoveryAvailable && root.servers.foundServers.length === 0
                    text: "Looking for servers on this network…"
                }
                Repeater {
                    model: root.servers ? root.servers.foundServers : []
                    delegate: RowLayout {
                        required property var modelData
                        required property int index
                        objectName: "own-server-found-" + index
                        Layout.fillWidth: true
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Text { Layout.fillWidth: true; text: modelData.name; textFormat: Text.PlainText; elide: Text.ElideRight; color: PelColor.textPrimary }
                            Text {
                                Layout.fillWidth: true
                                text: (modelData.kind === "pellix" ? "Shares its models" : modelData.kind === "ollama" ? "Ollama" : "LM Studio") + " · " + modelData.address
                                textFormat: Text.PlainText; elide: Text.ElideRight; color: PelColor.textSecondary
                            }
                        }
                        Button {
                            objectName: "own-server-found-use-" + index
                            text: modelData.kind === "pellix" ? "Pair…" : modelData.kind === "ollama" ? "Use" : "Add"
                            onClicked: {
                                if (modelData.kind === "ollama") root.servers.useOllamaAt(modelData.address)
                                else if (modelData.kind === "lmstudio") root.servers.addLMStudioAt(modelData.address)
                                else { addressField.text = modelData.address; codeField.forceActiveFocus() }
                            }
                        }
                    }
                }

                Heading { text: "Ollama" }
                RowLayout {
                    Layout.fillWidth: true
                    TextField { id: ollamaField; objectName: "own-server-ollama-address"; Layout.fillWidth: true; placeholderText: "192.168.1.20:11434" }
                    Button { objectName: "own-server-ollama-use"; text: "Use"; enabled: ollamaField.text.length > 0; onClicked: root.servers.useOllamaAt(ollamaField.text) }
                }

                Heading { text: "LM Studio" }
                RowLayout {
                    Layout.fillWidth: true
                    TextField { id: lmStudioField; objectName: "own-server-lmstudio-address"; Layout.fillWidth: true; placeholderText: "192.168.1.20:1234" }
                    Button { objectName: "own-server-lmstudio-add"; text: "Add"; enabled: lmStudioField.text.length > 0; onClicked: root.servers.addLMStudioAt(lmStudioField.text) }
                }

                Heading { text: "Another computer sharing its models" }
                RowLayout {
                    Layout.fillWidth: true
                    TextField { id: linkField; objectName: "own-server-link"; Layout.fillWidth: true; text: root.servers ? root.servers.pendingLink : ""; placeholderText: "Paste the pair link (pellix://pair?…)" }
                    Button {
                        objectName: "own-server-pair-link"; text: "Pair"
                        enabled: linkField.text.length > 0 && root.servers !== null && root.phase !== "pairing"
                        onClicked: root.servers.pairWithLink(linkField.text)
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    TextField { id: addressField; objectName: "own-server-address"; Layout.fillWidth: true; placeholderText: "Address" }
                    TextField { id: codeField; objectName: "own-server-code"; Layout.preferredWidth: 110; placeholderText: "Code"; inputMethodHints: Qt.ImhDigitsOnly }
                    Button {
                        objectName: "own-server-check"; text: "Continue"
                        enabled: addressField.text.length > 0 && codeField.text.length > 0 && root.servers !== null && root.phase !== "pairing" && root.phase !== "checking"
                        onClicked: root.servers.checkAddress(addressField.text, codeField.text)
                    }
                }
                ColumnLayout {
                    objectName: "own-server-confirm"
                    visible: root.phase === "confirm"
                    Layout.fillWidth: true
                    spacing: 4
                    Note { text: "Check that the sharing computer shows this fingerprint before you pair. If it differs, someone else may be answering." }
                    Text {
                        objectName: "own-server-fingerprint"
                        text: root.servers ? root.servers.offeredFingerprint : ""
                        textFormat: Text.PlainText; font.family: "monospace"; font.pixelSize: 18; color: PelColor.textPrimary
                    }
                    // The design's buttons size to their words: the label is never cut.
                    RowLayout {
                        spacing: PelSpace.s
                        PelButton { objectName: "own-server-confirm-match"; role: "primary"; text: "They match, pair"; onClicked: root.servers.confirmFingerprint() }
                        PelButton { objectName: "own-server-confirm-cancel"; role: "secondary"; text: "Cancel"; onClicked: root.servers.cancelPairing() }
                    }
                }
                BusyIndicator { visible: root.phase === "checking" || root.phase === "pairing"; running: visible; Layout.preferredHeight: 24; Layout.preferredWidth: 24 }
                Text {
                    objectName: "own-server-message"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: root.servers ? root.servers.message : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.phase === "failed" ? PelColor.statusDanger : PelColor.textSecondary
                }

                Heading { text: "Paired servers" }
                Note { visible: root.servers !== null && root.servers.pairedServers.length === 0; text: "None yet." }
                Repeater {
                    model: root.servers ? root.servers.pairedServers : []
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
