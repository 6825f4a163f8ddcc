import QtQuick
import Pel

// How loud the microphone is; hidden from assistive technologies.
Item {
    id: root
    property real level: 0
    property bool active: false
    implicitHeight: 8
    height: 8
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(PelColor.textSecondary.r, PelColor.textSecondary.g, PelColor.textSecondary.b, 0.15)
    }
    Rectangle {
        objectName: "voice-level-bar"
        height: parent.height
        radius: height / 2
        width: Math.max(6, root.width * Math.min(root.level, 1))
        color: root.active ? PelColor.accentFill : PelColor.textSecondary
        Behavior on width { NumberAnimation { duration: 100; easing.type: Easing.Linear } }
    }
}
