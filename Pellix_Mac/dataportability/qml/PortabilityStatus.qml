import QtQuick
import Pel

// A result's label: its symbol and title in one colour.
Row {
    id: root
    property string symbol
    property string title
    property color tint: PelColor.statusSuccess
    spacing: PelSpace.s
    PelSymbol { name: root.symbol; color: root.tint; anchors.verticalCenter: parent.verticalCenter }
    Text {
        text: root.title
        textFormat: Text.PlainText
        font.pixelSize: PelFont.headline.pixelSize; font.bold: true
        color: root.tint
        anchors.verticalCenter: parent.verticalCenter
    }
}
