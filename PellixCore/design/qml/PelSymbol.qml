import QtQuick
import Pel

// A system symbol drawn from the icon font; decorative unless a label is given.
Text {
    id: root
    property string name
    property real pointSize: 13
    property string weight: "regular"
    text: PelDesign.symbol(name)
    textFormat: Text.PlainText
    font.family: PelDesign.symbolFont
    font.pixelSize: Math.max(1, Math.round(pointSize * PelFont.scale))
    color: PelColor.textPrimary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
