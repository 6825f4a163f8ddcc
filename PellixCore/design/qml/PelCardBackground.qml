import QtQuick
import Pel

// The raised card surface: content fill with a hairline border.
Rectangle {
    property real cornerRadius: PelRadius.l
    radius: cornerRadius
    color: PelColor.surfaceContent
    border.width: 1
    border.color: PelColor.borderHairline
    antialiasing: true
    Accessible.ignored: true
}
