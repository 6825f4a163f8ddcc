import QtQuick
import Pel

// An opaque surface in the canvas colour: a light blur of our own content would leave large
// text readable.
Rectangle {
    objectName: "applock.cover"
    color: PelColor.surfaceCanvas
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Content hidden")
    // Takes the pointer so nothing reaches the content under it.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; hoverEnabled: true }
    PelSymbol {
        anchors.centerIn: parent
        name: "lock.fill"
        pointSize: 44
        color: PelColor.textSecondary
    }
}
