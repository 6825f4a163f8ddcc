import QtQuick
import Pel

// A sheet over its pane: a dimmed backdrop that takes every click, and a card holding the
// content. It closes only when its owner hides it.
Rectangle {
    id: root
    default property alias content: card.data
    property real cardWidth: 540
    property real cardHeight: 520
    color: Qt.rgba(0, 0, 0, 0.35)
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (w) => w.accepted = true }
    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.min(root.cardWidth, root.width - 2 * PelSpace.l)
        height: Math.min(root.cardHeight, root.height - 2 * PelSpace.l)
        radius: PelRadius.l
        color: PelColor.surfaceCanvas
        clip: true
    }
}
