import QtQuick
import QtQuick.Controls
import Pel

// A confirmation with its title always visible: the destructive button runs the operation,
// either button closes it.
Popup {
    id: root
    property bool open: false
    property string title
    property string message
    property string confirmText
    property string cancelText
    signal answered(bool confirmed)
    visible: open
    modal: true
    anchors.centerIn: Overlay.overlay
    width: 360
    closePolicy: Popup.NoAutoClose
    background: PelCardBackground {}

    contentItem: Column {
        width: root.availableWidth
        spacing: PelSpace.m
        Text { width: root.availableWidth; text: root.title; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.headline; color: PelColor.textPrimary }
        Text { width: root.availableWidth; text: root.message; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.body; color: PelColor.textSecondary }
        Row {
            spacing: PelSpace.s
            anchors.right: parent.right
            PelButton { objectName: root.objectName + ".cancel"; role: "secondary"; text: root.cancelText; onClicked: root.answered(false) }
            PelButton { objectName: root.objectName + ".ok"; role: "destructive"; text: root.confirmText; onClicked: root.answered(true) }
        }
    }
}
