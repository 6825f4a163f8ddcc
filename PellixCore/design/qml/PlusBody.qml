import QtQuick
import Pel

// Body text of the account screens; it wraps, never truncates. Read as one element: plain
// text is not in the accessibility tree.
Text {
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: PelFont.body
    color: PelColor.textPrimary
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: text === ""
}
