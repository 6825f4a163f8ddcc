import QtQuick
import QtQuick.Templates as T
import Pel

// The design's button: one of five roles, capsule shaped, optionally full width.
T.AbstractButton {
    id: root
    property string role: "primary"
    property bool fullWidth: false
    // A system symbol before the text, drawn from the icon font; none when empty.
    property string symbol: ""
    readonly property var look: PelDesign.buttonLook(role)
    readonly property string fillToken: down ? look.pressedFill : look.fill

    implicitWidth: label.implicitWidth + 2 * PelSpace.l
    implicitHeight: Math.max(PelSize.controlHeight, label.implicitHeight)
    width: fullWidth && parent ? parent.width : implicitWidth
    padding: 0
    opacity: PelDesign.buttonOpacity(enabled, down)
    Accessible.role: Accessible.Button
    Accessible.name: text
    // A screen reader's press: Qt 6.4's button template gives the action no default.
    Accessible.onPressAction: if (root.enabled) root.clicked()

    Behavior on opacity {
        NumberAnimation {
            duration: PelMotion.duration("snappy", PelTheme.reduceMotion)
            easing.type: PelMotion.easing("snappy", PelTheme.reduceMotion)
        }
    }

    contentItem: Text {
        id: label
        text: root.text
        font: PelFont.headline
        color: root.look.label === "transparent" ? "transparent" : PelColor[root.look.label]
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        // The symbol sits in the padding, just before the centred text.
        leftPadding: root.symbol !== "" ? glyph.implicitWidth + PelSpace.xs : 0
        PelSymbol {
            id: glyph
            objectName: "pel-button-symbol"
            visible: root.symbol !== ""
            name: root.symbol
            font.pixelSize: label.font.pixelSize
            color: label.color
            anchors.verticalCenter: parent.verticalCenter
            x: Math.max(0, (label.width - label.leftPadding - label.contentWidth) / 2)
        }
    }
    // The pressed fill lies over the resting one and fades in, so only a press animates:
    // an appearance change repaints both at once.
    background: Rectangle {
        objectName: "pel-button-fill"
        radius: height / 2
        antialiasing: true
        color: root.look.fill === "transparent" ? "transparent" : PelColor[root.look.fill]
        Rectangle {
            objectName: "pel-button-pressed-fill"
            anchors.fill: parent
            radius: parent.radius
            antialiasing: true
            color: root.look.pressedFill === "transparent" ? "transparent" : PelColor[root.look.pressedFill]
            opacity: root.down ? 1 : 0
            Behavior on opacity {
                NumberAnimation {
                    duration: PelMotion.duration("snappy", PelTheme.reduceMotion)
                    easing.type: PelMotion.easing("snappy", PelTheme.reduceMotion)
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            antialiasing: true
            color: "transparent"
            border.width: root.look.border === "transparent" ? 0 : 1
            border.color: root.look.border === "transparent" ? "transparent" : PelColor[root.look.border]
        }
    }
}
