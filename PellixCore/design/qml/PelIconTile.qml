import QtQuick
import Pel

// A tinted symbol tile; decorative.
Rectangle {
    id: root
    property string systemImage
    property color tint: PelColor.accentFill
    implicitWidth: PelSize.iconTile
    implicitHeight: PelSize.iconTile
    width: PelSize.iconTile
    height: PelSize.iconTile
    radius: 8
    antialiasing: true
    color: Qt.alpha(tint, 0.14 * tint.a)
    Accessible.ignored: true

    PelSymbol {
        anchors.centerIn: parent
        name: root.systemImage
        pointSize: 15
        weight: "semibold"
        color: root.tint
    }
}
