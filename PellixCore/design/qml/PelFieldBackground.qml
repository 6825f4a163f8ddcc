import QtQuick
import Pel

// The edge of a text field or text area: an input border that stands out from the field in
// either appearance (at least 3:1), the accent while it has focus.
Rectangle {
    property bool focused: parent ? parent.activeFocus === true : false
    implicitWidth: 120
    implicitHeight: 24
    radius: 6
    color: PelColor.surfaceContent
    border.width: focused ? 2 : 1
    border.color: focused ? PelColor.accentFill : PelColor.borderInput
}
