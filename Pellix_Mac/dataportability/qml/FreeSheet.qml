import QtQuick
import QtQuick.Controls
import Pel

// The sheet frame of the data portability screens: a dimmed backdrop that takes every click, a
// card with the title and "Close" (and Escape), unavailable while the screen is busy, over the
// screen's rows.
Rectangle {
    id: root
    property string title
    property bool busy: false
    signal closeRequested()
    default property alias content: rows.data
    color: Qt.rgba(0, 0, 0, 0.35)
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (w) => w.accepted = true }
    Shortcut {
        sequence: "Escape"
        enabled: root.visible && !root.busy
        onActivated: root.closeRequested()
    }
    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.max(Math.min(560, root.width - 2 * PelSpace.l), Math.min(520, root.width))
        height: Math.max(Math.min(560, root.height - 2 * PelSpace.l), Math.min(460, root.height))
        radius: PelRadius.l
        color: PelColor.surfaceCanvas
        clip: true
        Item {
            id: header
            width: parent.width
            height: Math.max(titleText.implicitHeight, closeButton.implicitHeight) + 28
            Text {
                id: titleText
                objectName: "sheet.title"
                x: 20; y: 20
                width: parent.width - 40 - closeButton.width
                text: root.title
                textFormat: Text.PlainText
                font.pixelSize: PelFont.title3.pixelSize; font.bold: true
                color: PelColor.textPrimary
                elide: Text.ElideRight
            }
            PelTextButton {
                id: closeButton
                objectName: "sheet.close"
                anchors.right: parent.right; anchors.rightMargin: 20
                anchors.verticalCenter: titleText.verticalCenter
                text: "Close"
                textFont: PelFont.callout
                enabled: !root.busy
                opacity: enabled ? 1 : 0.4
                onClicked: root.closeRequested()
            }
        }
        Flickable {
            anchors.top: header.bottom; anchors.bottom: parent.bottom
            width: parent.width
            contentWidth: width
            contentHeight: rows.height + 2 * PelSpace.l
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: rows
                x: 20; y: PelSpace.s
                width: parent.width - 40
                spacing: PelSpace.m
            }
        }
    }
}
