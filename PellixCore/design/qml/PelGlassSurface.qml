import QtQuick
import Pel

// A glass surface in a rounded shape: glass, material or opaque as the settings decide.
Rectangle {
    id: root
    property string kind: "regular"
    property bool interactive: false
    readonly property var look: PelDesign.glassLook(kind, PelTheme.reduceTransparency, PelTheme.increaseContrast, interactive)
    readonly property string rendering: look.rendering
    color: PelColor[look.fill]
    border.width: look.border !== "" ? 1 : 0
    border.color: look.border !== "" ? PelColor[look.border] : "transparent"
    antialiasing: true
    Accessible.ignored: true
}
