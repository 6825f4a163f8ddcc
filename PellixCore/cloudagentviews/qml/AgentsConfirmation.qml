import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// A confirmation with a title, a message and a destructive and a cancel button; closing it in
// any way counts as cancelling.
Popup {
    id: root
    property bool shown: false
    property string title
    property string message
    property string confirmTitle
    property string cancelTitle
    signal confirmed()
    signal cancelled()
    property bool answered: false
    visible: shown
    modal: true
    anchors.centerIn: Overlay.overlay
    width: 420
    padding: PelSpace.l
    onOpened: answered = false
    onClosed: if (!answered) cancelled()
    background: Rectangle { color: PelColor.surfaceElevated; radius: PelRadius.m; border.color: PelColor.borderHairline }
    contentItem: ColumnLayout {
        spacing: PelSpace.m
        Text { Layout.fillWidth: true; text: root.title; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.headline; color: PelColor.textPrimary }
        Text { Layout.fillWidth: true; text: root.message; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.body; color: PelColor.textSecondary }
        PelButton {
            objectName: root.objectName + ".confirm"
            Layout.fillWidth: true
            role: "destructive"
            text: root.confirmTitle
            onClicked: { root.answered = true; root.confirmed() }
        }
        PelButton {
            objectName: root.objectName + ".cancel"
            Layout.fillWidth: true
            role: "secondary"
            text: root.cancelTitle
            onClicked: { root.answered = true; root.cancelled() }
        }
    }
}
