import QtQuick
import QtQuick.Layouts
import Pel

Text {
    id: root
    property string title
    width: parent ? parent.width : implicitWidth
    Layout.fillWidth: true
    text: PelDesign.upperCased(title)
    font.pixelSize: PelFont.footnote.pixelSize
    font.weight: Font.DemiBold
    font.letterSpacing: 0.4
    color: PelColor.textSecondary
    horizontalAlignment: Text.AlignLeft
    textFormat: Text.PlainText
    Accessible.role: Accessible.Heading
    Accessible.name: title
}
