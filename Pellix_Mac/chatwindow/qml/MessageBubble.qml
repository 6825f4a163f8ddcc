import QtQuick
import Pel

// A message's bubble: the strong user fill, or a quiet surface with an optional wash and a hairline.
Item {
    id: root
    property color tint: "transparent"
    property bool prominent: false
    property real cornerRadius: 14
    default property alias content: holder.data
    property real padding: 12
    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding

    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        visible: !root.prominent
        color: Qt.alpha(root.tint, 0.12)
    }
    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        color: root.prominent ? PelColor.bubbleUserFill : PelColor.surfaceContent
    }
    Item {
        id: holder
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        height: childrenRect.height
    }
    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        visible: !root.prominent
        color: "transparent"
        border.width: 1
        border.color: PelColor.borderHairline
    }
}
