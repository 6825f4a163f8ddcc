import QtQuick
import QtQuick.Controls
import Pel

// Monospaced approval text that can always be read whole: it scrolls once it is taller than maxHeight.
ScrollView {
    id: root
    property alias text: body.text
    property real maxHeight: 140
    property color fill: "transparent"
    implicitHeight: Math.min(body.implicitHeight, maxHeight)
    clip: true
    ScrollBar.vertical.policy: body.implicitHeight > maxHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    background: Rectangle { color: root.fill; radius: PelRadius.s }
    TextEdit {
        id: body
        // Clear of the scroll bar, so no character hides under it.
        width: root.availableWidth - (implicitHeight > root.maxHeight ? 12 : 0)
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
        wrapMode: TextEdit.WrapAnywhere
        textFormat: TextEdit.PlainText
        font: PelFont.mono
        color: PelColor.textSecondary
    }
}
