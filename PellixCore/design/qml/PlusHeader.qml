import QtQuick
import Pel

// A form section's header of the account screens: small, semibold, upper case, tracked.
Text {
    property string title
    text: title.toUpperCase()
    textFormat: Text.PlainText
    font.family: PelFont.footnote.family
    font.pointSize: PelFont.footnote.pointSize
    font.weight: Font.DemiBold
    font.letterSpacing: 0.4
    color: PelColor.textSecondary
    Accessible.role: Accessible.Heading
    Accessible.name: title
}
