import QtQuick
import QtQuick.Templates as T
import Pel

// A text button at least the minimum target size, whole frame clickable.
T.AbstractButton {
    id: root
    property color textColor: PelColor.textLink
    property font textFont: PelFont.headline
    implicitWidth: Math.max(PelSize.minTarget, label.implicitWidth)
    implicitHeight: Math.max(PelSize.minTarget, label.implicitHeight)
    padding: 0
    baselineOffset: label.y + label.baselineOffset
    Accessible.role: Accessible.Button
    Accessible.name: text
    contentItem: Text {
        id: label
        text: root.text
        textFormat: Text.PlainText
        font: root.textFont
        color: root.textColor
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        opacity: root.pressed ? 0.7 : 1
    }
}
