import QtQuick
import Pel

// The voice conversation's state as a disc with halos; decorative, hidden from accessibility.
Item {
    id: root
    property string kind: "ready"
    property real level: 0
    property real size: 120
    property real angle: 0
    readonly property bool reduceMotion: PelTheme.reduceMotion
    readonly property var geometry: PelDesign.orbGeometry(kind, level, size, angle, reduceMotion)

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    Rectangle {
        id: outerHalo
        objectName: "pel-orb-outer-halo"
        anchors.centerIn: parent
        width: root.geometry.outerHalo
        height: width
        radius: width / 2
        antialiasing: true
        color: root.geometry.haloColor === "" ? "transparent" : PelColor[root.geometry.haloColor]
        Behavior on width {
            NumberAnimation {
                duration: PelMotion.duration("smooth", root.reduceMotion)
                easing.type: PelMotion.easing("smooth", root.reduceMotion)
            }
        }
    }
    Rectangle {
        id: innerHalo
        objectName: "pel-orb-inner-halo"
        anchors.centerIn: parent
        width: root.geometry.innerHalo
        height: width
        radius: width / 2
        antialiasing: true
        color: outerHalo.color
        Behavior on width {
            NumberAnimation {
                duration: PelMotion.duration("smooth", root.reduceMotion)
                easing.type: PelMotion.easing("smooth", root.reduceMotion)
            }
        }
    }
    Rectangle {
        id: core
        objectName: "pel-orb-core"
        anchors.centerIn: parent
        width: root.geometry.core
        height: width
        radius: width / 2
        antialiasing: true
        color: PelColor[root.geometry.coreColor]
        border.width: 1
        border.color: Qt.alpha(PelColor.glassStrokeHi, PelColor.glassStrokeHi.a * 0.5)
    }
    PelSymbol {
        objectName: "pel-orb-symbol"
        anchors.centerIn: parent
        name: root.geometry.symbol
        pointSize: root.geometry.symbolSize / PelFont.scale
        weight: "semibold"
        color: PelColor.textOnAccent
    }
    Repeater {
        model: root.geometry.showsDots ? root.geometry.dots : []
        delegate: Rectangle {
            objectName: "pel-orb-dot-" + index
            required property var modelData
            required property int index
            width: root.geometry.dotDiameter
            height: width
            radius: width / 2
            antialiasing: true
            color: PelColor.accentFill
            x: root.width / 2 + modelData.x - width / 2
            y: root.height / 2 + modelData.y - height / 2
        }
    }

    NumberAnimation {
        id: spin
        target: root
        property: "angle"
        from: 0
        to: 360
        duration: 2400
        loops: Animation.Infinite
        easing.type: Easing.Linear
    }
    // The spin is set up only when the orb appears thinking; a later switch shows resting dots.
    Component.onCompleted: if (PelDesign.orbStartsSpin(kind, reduceMotion)) spin.start()
}
