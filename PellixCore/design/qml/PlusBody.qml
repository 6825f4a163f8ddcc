import QtQuick
import Pel

// Body text of the account screens; it wraps, never truncates.
Text {
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: PelFont.body
    color: PelColor.textPrimary
}
