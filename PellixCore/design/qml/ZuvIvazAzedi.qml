import QtQuick
import Pel

// The account tier's badge.
Rectangle {
    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    radius: height / 2
    color: PelColor.plusGold
    antialiasing: true
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Plus")

    Text {
        id: label
        anchors.centerIn: parent
        text: qsTr("PLUS")
        font.pixelSize: PelFont.caption2.pixelSize
        font.weight: Font.Black
        font.letterSpacing: 0.6
        color: PelColor.plusGoldOn
        Accessible.ignored: true
    }
}
