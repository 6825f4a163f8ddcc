import QtQuick
import QtQuick.Templates as T
import Pel

// A text button at least the minimum target size, whole frame clickable.
T.AbstractButton {
    id: root
    property color textColor: PelColor.textLink
    property font textFont: PelFont.headline
    // A system symbol shown before the text, drawn from the icon font; none when empty.
    property string symbol: ""
    implicitWidth: Math.max(PelSize.minTarget, content.implicitWidth)
    implicitHeight: Math.max(PelSize.minTarget, label.implicitHeight)
    padding: 0
    baselineOffset: label.y + label.baselineOffset
    Accessible.role: Accessible.Button
    Accessible.name: text
    // A screen reader's press: Qt 6.4's button template gives the action no default.
    Accessible.onPressAction: if (root.enabled) root.clicked()
    contentItem: Row {
        id: content
        spacing: PelSpace.xs
        opacity: root.pressed ? 0.7 : 1
        PelSymbol {
            visible: root.symbol !== ""
            name: root.symbol
            font.pixelSize: label.font.pixelSize
            color: root.textColor
            height: parent.height
        }
        Text {
            id: label
            text: root.text
            textFormat: Text.PlainText
            font: root.textFont
            color: root.textColor
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
        }
    }
}
