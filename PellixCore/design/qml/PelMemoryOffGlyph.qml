import QtQuick
import Pel

// The crossed-out brain of a chat with memory off; one element, read by its label only.
Item {
    implicitWidth: Math.max(brain.implicitWidth, 16)
    implicitHeight: brain.implicitHeight
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("Memory off for this chat")

    PelSymbol {
        id: brain
        anchors.centerIn: parent
        name: "brain"
        pointSize: 12
        weight: "semibold"
        color: PelColor.textSecondary
    }
    Rectangle {
        anchors.centerIn: parent
        width: 16
        height: 1.5
        radius: 0.75
        rotation: -45
        antialiasing: true
        color: PelColor.textSecondary
        Accessible.ignored: true
    }
}
