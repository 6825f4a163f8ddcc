import QtQuick
import Pel

// Wraps a view in a frame at least the minimum target, the whole frame clickable.
Item {
    id: root
    default property alias content: holder.data
    signal clicked()
    implicitWidth: Math.max(PelSize.minTarget, holder.childrenRect.width)
    implicitHeight: Math.max(PelSize.minTarget, holder.childrenRect.height)
    Item {
        id: holder
        anchors.centerIn: parent
        width: childrenRect.width
        height: childrenRect.height
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
    }
}
