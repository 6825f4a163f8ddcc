import QtQuick
import Pel

// Content drawn over a separate glass layer of its own size; the glass is never interactive.
Item {
    id: root
    property string kind: "regular"
    property real cornerRadius: PelRadius.l
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    PelGlassSurface {
        objectName: "pel-glass-panel-surface"
        anchors.fill: parent
        kind: root.kind
        radius: root.cornerRadius
        interactive: false
    }
    Item {
        id: holder
        anchors.fill: parent
    }
}
