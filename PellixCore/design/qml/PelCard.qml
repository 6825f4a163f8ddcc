import QtQuick
import QtQuick.Layouts
import Pel

// A card as wide as its container; the border is drawn over the content.
Item {
    id: root
    property real padding: PelSpace.l
    default property alias content: holder.data
    width: parent ? parent.width : implicitWidth
    Layout.fillWidth: true
    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding

    Rectangle {
        anchors.fill: parent
        radius: PelRadius.l
        color: PelColor.surfaceContent
        antialiasing: true
    }
    Item {
        id: holder
        anchors.fill: parent
        anchors.margins: root.padding
    }
    Rectangle {
        objectName: "pel-card-border"
        anchors.fill: parent
        radius: PelRadius.l
        color: "transparent"
        border.width: 1
        border.color: PelColor.borderHairline
        antialiasing: true
    }
}
