import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Pel

// The switch of every screen: the tokens' track and knob (the style's own track nearly vanishes
// on a dark page) and, with a text, the text first and the switch at the row's trailing edge, as
// every settings row places it. A switch with a text takes its parent's width.
T.Switch {
    id: control
    width: text !== "" && parent ? parent.width : implicitWidth
    Layout.fillWidth: text !== ""
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 3
    spacing: PelSpace.m
    font: PelFont.body

    indicator: PelSwitchIndicator { control: control }
    // The text wraps beside the switch rather than running under it; room is kept for the switch
    // on its side, so a switch without a text is as wide as its track.
    contentItem: Text {
        readonly property real room: control.indicator.width + (control.text !== "" ? control.spacing : 0)
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: PelColor.textPrimary
        opacity: control.enabled ? 1 : 0.5
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.mirrored ? room : 0
        rightPadding: control.mirrored ? 0 : room
    }
}
