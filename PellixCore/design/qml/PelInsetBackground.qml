import QtQuick
import Pel

// The recessed surface: inset fill, no border.
Rectangle {
    property real cornerRadius: PelRadius.m
    radius: cornerRadius
    color: PelColor.surfaceInset
    border.width: 0
    antialiasing: true
    Accessible.ignored: true
}
