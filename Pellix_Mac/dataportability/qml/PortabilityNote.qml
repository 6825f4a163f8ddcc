import QtQuick
import Pel

// A wrapped line of plain text; hidden while empty.
Text {
    width: parent ? parent.width : implicitWidth
    visible: text !== ""
    textFormat: Text.PlainText
    wrapMode: Text.WordWrap
    font: PelFont.footnote
    color: PelColor.textSecondary
}
