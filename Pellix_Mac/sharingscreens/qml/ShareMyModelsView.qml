import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// Share my models: the switch and its state, the models to share, pairing, the paired
// devices, the request log and resetting the identity. Every decision is the model's.
Rectangle {
    id: root
    objectName: "share-my-models"
    required property QtObject sharing
    signal done()
    implicitWidth: 560
    implicitHeight: 640
    color: PelColor.surfaceCanvas
    // A server started since the sheet was last open shows when it opens again.
    onVisibleChanged: if (visible) root.sharing.reloadModels()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Text { Layout.fillWidth: true; text: "Share my models"; textFormat: Text.PlainText; font.pixelSize: AppFont.title.pixelSize; font.bold: true; color: PelColor.textPrimary }
            Button { objectName: "share-done"; text: "Done"; onClicked: root.done() }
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
                PelSwitch {
                    objectName: "share-switch"
                    Layout.fillWidth: true
                    text: "Share my models on this network"
                    checked: root.sharing.switchOn
                    onToggled: root.sharing.setOn(checked)
                }
                Text {
                    objectName: "share-state"
                    Layout.fillWidth: true
                    text: root.sharing.statusText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.sharing.serverState === "failed" ? PelColor.statusDanger : PelColor.textSecondary
                }

                RowLayout {
                    objectName: "share-identity-renewed"
                    visible: root.sharing.identityNotice.length > 0
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        Layout.fillWidth: true
                        text: root.sharing.identityNotice
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: PelColor.statusWarning
                    }
                    Button { objectName: "share-identity-renewed-ok"; text: "OK"; onClicked: root.sharing.dismissIdentityNotice() }
                }

                Text { text: "Models to share"; textFormat: Text.PlainText; font.weight: Font.DemiBold; color: PelColor.textPrimary }
                Text {
                    objectName: "share-models-note"
                    visible: root.sharing.shareableNote.length > 0
                    Layout.fillWidth: true
                    text: root.sharing.shareableNote
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: PelColor.textSecondary
                }
                Repeater {
                    model: root.sharing.shareableModels
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: modelData.name + " · " + modelData.source
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: PelColor.textPrimary
                        }
                        PelSwitch {
                            objectName: "share-model-" + modelData.key
                            checked: modelData.shared
                            onToggled: root.sharing.setModelShared(modelData.key, checked)
                        }
                    }
                }

                Text { text: "Pairing"; textFormat: Text.PlainText; font.weight: Font.DemiBold; color: PelColor.textPrimary }
                PelSwitch {
                    objectName: "share-pairing-switch"
                    Layout.fillWidth: true
                    text: "Allow new devices to pair"
                    checked: root.sharing.pairingEnabled
                    onToggled: root.sharing.setPairingEnabled(checked)
                }
                RowLayout {
                    visible: root.sharing.isOn
                    spacing: 12
                    Text {
                        objectName: "share-code"
                        text: root.sharing.codeText.length > 0 ? root.sharing.codeText : "No code"
                        textFormat: Text.PlainText
                        font.pixelSize: AppFont.title.pixelSize
                        font.family: "monospace"
                        color: PelColor.textPrimary
                    }
                    Text {
                        visible: root.sharing.codeText.length > 0
                        text: root.sharing.codeSecondsLeft + " s left"
                        textFormat: Text.PlainText
                        color: PelColor.textSecondary
                    }
                    Button { objectName: "share-new-code"; text: "New code"; onClicked: root.sharing.regenerateCode() }
                    Button {
                        objectName: "share-copy-details"
                        text: "Copy pair details"
                        enabled: root.sharing.codeText.length > 0
                        onClicked: { copier.text = root.sharing.pairingPayload(); copier.selectAll(); copier.copy() }
                    }
                }
                TextEdit { id: copier; visible: false; textFormat: TextEdit.PlainText }
                Text {
                    objectName: "share-fingerprint"
                    visible: root.sharing.fingerprintShort.length > 0
                    text: "Fingerprint: " + root.sharing.fingerprintShort
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    color: PelColor.textSecondary
                }

                Text { text: "Paired devices"; textFormat: Text.PlainText; font.weight: Font.DemiBold; color: PelColor.textPrimary }
                Text {
                    objectName: "share-device-error"
                    visible: root.sharing.deviceError.length > 0
                    Layout.fillWidth: true
                    text: root.sharing.deviceError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: PelColor.statusDanger
                }
                Repeater {
                    model: root.sharing.devices
                    delegate: RowLayout {
                        required property var modelData
                        objectName: "share-device-" + modelData.id
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: modelData.name + " · " + modelData.platform + (modelData.revoked ? " · revoked" : "")
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: PelColor.textPrimary
                        }
                        Button { text: "Revoke"; visible: !modelData.revoked; onClicked: root.sharing.revokeDevice(modelData.id) }
                        Button { text: "Forget"; onClicked: root.sharing.forgetDevice(modelData.id) }
                    }
                }

                Text { text: "Requests"; textFormat: Text.PlainText; font.weight: Font.DemiBold; color: PelColor.textPrimary }
                Repeater {
                    model: root.sharing.logEntries
                    delegate: Text {
                        required property var modelData
                        Layout.fillWidth: true
                        text: modelData.time + "  " + modelData.status + "  " + modelData.request
                              + (modelData.device.length > 0 ? "  " + modelData.device : "")
                              + (modelData.model.length > 0 ? "  " + modelData.model : "")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: AppFont.caption.pixelSize
                        color: PelColor.textSecondary
                    }
                }

                Button {
                    objectName: "share-reset-identity"
                    text: "Reset identity…"
                    onClicked: confirmReset.open()
                }
            }
        }
    }

    Dialog {
        id: confirmReset
        objectName: "share-reset-confirm"
        anchors.centerIn: parent
        modal: true
        title: "Reset identity?"
        standardButtons: Dialog.Cancel | Dialog.Ok
        Text {
            width: 360
            text: "Every paired device must pair again, and the fingerprint changes."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: PelColor.textPrimary
        }
        onAccepted: root.sharing.confirmResetIdentity()
    }
}
