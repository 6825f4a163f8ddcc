import QtQuick
import Pel

// The window canvas: fills its parent edge to edge.
Rectangle {
    anchors.fill: parent
    z: -1
    color: PelColor.surfaceCanvas
    Accessible.ignored: true
}
