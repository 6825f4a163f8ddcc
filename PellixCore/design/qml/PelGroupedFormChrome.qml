import QtQuick
import Pel

// Dresses a grouped form or list: canvas behind it, content surface for its rows.
Rectangle {
    readonly property color rowBackground: PelColor.surfaceContent
    anchors.fill: parent
    z: -1
    color: PelColor.surfaceCanvas
    Accessible.ignored: true
}
