import QtQuick
import Pel

// A switch's track and knob from the tokens, for `indicator:`. Off, the track has the input
// border and the knob that colour too, so both stand out from the page and from the track in
// either appearance (at least 3:1); on, the accent with the on-accent knob.
Rectangle {
    id: track
    // The switch it draws.
    property var control: null
    readonly property bool on: control ? control.checked : false
    x: control ? control.leftPadding + (control.availableWidth - width) / 2 : 0
    y: control ? control.topPadding + (control.availableHeight - height) / 2 : 0
    implicitWidth: 40
    implicitHeight: 22
    radius: height / 2
    color: on ? PelColor.accentFill : PelColor.surfaceContent
    border.width: 1
    border.color: on ? PelColor.accentFill : PelColor.borderInput
    opacity: control && !control.enabled ? 0.38 : 1

    Rectangle {
        objectName: "knob"
        width: track.height - 6
        height: width
        radius: width / 2
        x: 3 + (track.control ? track.control.visualPosition : 0) * (track.width - width - 6)
        y: 3
        color: track.on ? PelColor.textOnAccent : PelColor.borderInput
    }
}
