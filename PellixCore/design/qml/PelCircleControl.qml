import QtQuick
import Pel

// A small glyph as a circular control: a circle of the given size in a frame of at least the
// minimum target, with a circular hit area filling that frame.
Item {
    id: root
    property real size: 20
    default property alias content: glyph.data
    readonly property real frame: PelDesign.circleControlFrame(size)
    signal clicked()
    implicitWidth: frame
    implicitHeight: frame

    Rectangle {
        id: circle
        objectName: "pel-circle-control-circle"
        anchors.centerIn: parent
        width: root.size
        height: root.size
        radius: root.size / 2
        antialiasing: true
        color: PelColor.surfaceInset
        border.width: 1
        border.color: PelColor.borderHairline
        Item {
            id: glyph
            anchors.fill: parent
        }
    }
    MouseArea {
        objectName: "pel-circle-control-hit"
        anchors.centerIn: parent
        width: root.frame
        height: root.frame
        containmentMask: QtObject {
            function contains(point: point) : bool {
                const r = root.frame / 2
                const dx = point.x - r, dy = point.y - r
                return dx * dx + dy * dy <= r * r
            }
        }
        onClicked: root.clicked()
    }
}
