import QtQuick
import Pel

// A sheet over the window: a dimmed backdrop that takes every click, and a card at least
// minimumWidth by minimumHeight where the window has room.
Rectangle {
    id: root
    property real preferredWidth: 560
    property real preferredHeight: 560
    property real minimumWidth: 480
    property real minimumHeight: 420
    // A sheet shown inside another covers it whole: margin 0 and the largest preferred size.
    property real margin: PelSpace.l
    default property alias content: card.data
    color: Qt.rgba(0, 0, 0, 0.35)
    radius: margin === 0 ? PelRadius.l : 0
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (w) => w.accepted = true }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.max(Math.min(root.preferredWidth, root.width - 2 * root.margin), Math.min(root.minimumWidth, root.width))
        height: Math.max(Math.min(root.preferredHeight, root.height - 2 * root.margin), Math.min(root.minimumHeight, root.height))
        radius: PelRadius.l
        color: PelColor.surfaceCanvas
        clip: true
    }
}
