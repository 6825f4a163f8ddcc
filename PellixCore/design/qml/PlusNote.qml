import QtQuick
import Pel

// A footnote under a control of the account screens.
Text {
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: PelFont.footnote
    color: PelColor.textSecondary
}
