import QtQuick
import Pel

// A switch's track and knob from the tokens, for `indicator:` (PelSwitch draws with it). Off, the
// track's edge and the knob take the tertiary text colour, so both stand out from every surface
// and from the track in either appearance (at least 3:1; the input border is too faint on the
// light canvas); on, the accent with the on-accent knob. With a text the switch sits at the
// control's trailing edge, else in its middle.
Rectangle {
    id: track
    // The switch it draws.
    property var control: null
    readonly property bool on: control ? control.checked : false
    x: !control ? 0
       : control.text === "" ? control.leftPadding + (control.availableWidth - width) / 2
       : control.mirrored ? control.leftPadding : control.width - control.rightPadding - width
    y: control ? control.topPadding + (control.availableHeight - height) / 2 : 0
    implicitWidth: 40
    implicitHeight: 22
    radius: height / 2
    color: on ? PelColor.accentFill : PelColor.surfaceContent
    border.width: 1
    border.color: on ? PelColor.accentFill : PelColor.textTertiary
    opacity: control && !control.enabled ? 0.38 : 1

    Rectangle {
        objectName: "knob"
        width: track.height - 6
        height: width
        radius: width / 2
        x: 3 + (track.control ? track.control.visualPosition : 0) * (track.width - width - 6)
        y: 3
        color: track.on ? PelColor.textOnAccent : PelColor.textTertiary
    }
}
