import QtQuick
import QtQuick.Layouts
import Pel

// A usage meter: a capsule track and its tinted fill, at least 6 wide; decorative.
Item {
    id: root
    property real fraction: 0
    property color tint: PelColor.accentFill
    Layout.fillWidth: true
    implicitHeight: 8
    height: 8
    Accessible.ignored: true
    Rectangle {
        objectName: "plus-meter-track"
        anchors.fill: parent
        radius: height / 2
        color: PelColor.surfaceInset
    }
    Rectangle {
        objectName: "plus-meter-fill"
        height: parent.height
        width: PelDesign.plusMeterFillWidth(root.fraction, root.width)
        radius: height / 2
        color: root.tint
    }
}
