import QtQuick
import Pel

// A footnote under a control of the account screens. Read as one element: plain
// text is not in the accessibility tree.
Text {
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: PelFont.footnote
    color: PelColor.textSecondary
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: text === ""
}
