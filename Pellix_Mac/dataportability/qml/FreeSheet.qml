import QtQuick
import QtQuick.Controls
import Pel

// The sheet frame of the data portability screens: a dimmed backdrop that takes every click, a
// card with the title and "Close" (and Escape), unavailable while the screen is busy, over the
// screen's rows, which scroll with a bar that shows there is more; a footer (the screen's main
// action) stays in sight below them.
Rectangle {
    id: root
    property string title
    property bool busy: false
    signal closeRequested()
    default property alias content: rows.data
    property alias footer: footerColumn.data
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
            id: scroller
            objectName: "sheet.scroller"
            anchors.top: header.bottom; anchors.bottom: footerArea.top
            width: parent.width
            contentWidth: width
            contentHeight: rows.height + 2 * PelSpace.l
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                objectName: "sheet.scrollbar"
                policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            Column {
                id: rows
                x: 20; y: PelSpace.s
                width: parent.width - 40
                spacing: PelSpace.m
            }
        }
        Item {
            id: footerArea
            objectName: "sheet.footer"
            anchors.bottom: parent.bottom
            width: parent.width
            // Never hidden itself: a hidden footer hides its action too, the column then never
            // hears that the action was shown, and would stay empty.
            height: footerColumn.height > 0 ? footerColumn.height + 2 * PelSpace.m : 0
            // A line between what scrolls and what stays, while something scrolls under it.
            Rectangle {
                width: parent.width; height: 1
                visible: footerArea.height > 0 && scroller.contentHeight > scroller.height
                color: PelColor.borderHairline
            }
            Column {
                id: footerColumn
                x: 20; y: PelSpace.m
                width: parent.width - 40
                spacing: PelSpace.s
            }
        }
    }
}
