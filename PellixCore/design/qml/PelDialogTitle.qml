import QtQuick
import QtQuick.Controls
import Pel

// A dialog's title as plain text, for its header (`header: PelDialogTitle { text: … }`): the
// stock header draws the dialog's title as markup.
Label {
    textFormat: Text.PlainText
    visible: text !== ""
    elide: Label.ElideRight
    wrapMode: Label.Wrap
    maximumLineCount: 3
    font.bold: true
    color: PelColor.textPrimary
    padding: 12
    bottomPadding: 0
}
