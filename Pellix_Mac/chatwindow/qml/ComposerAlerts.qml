import QtQuick
import QtQuick.Controls
import Pel

// The composer's alerts: a file that could not be attached, and a dictation that could not start.
Item {
    id: root
    required property var screen
    // The send box, with its dictation or null.
    required property Item sendBox
    readonly property var dictation: sendBox.dictation

    Dialog {
        objectName: "attach-error"
        title: "Couldn't Attach File"
        visible: root.screen.fileImportErrorMessage.length > 0
        anchors.centerIn: Overlay.overlay
        modal: true
        standardButtons: Dialog.Ok
        Label { text: root.screen.fileImportErrorMessage; wrapMode: Text.Wrap; textFormat: Text.PlainText }
        onClosed: root.screen.fileImportErrorMessage = ""
    }
    Dialog {
        objectName: "voice-input-alert"
        header: PelDialogTitle { text: root.dictation ? root.dictation.alertTitle : "" }
        visible: root.dictation !== null && root.dictation.showAlert
        modal: true
        anchors.centerIn: parent
        standardButtons: Dialog.Ok
        Label {
            text: root.dictation ? root.dictation.alertMessage : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        onClosed: if (root.dictation) root.dictation.dismissAlert()
    }
}
