pragma Singleton
import QtQuick
import Pel

// The controls style's palette from the tokens. The style's own is light in either appearance,
// so every window's root (and any view shown on its own) takes this one:
// `palette: PelControls.palette`.
Item {
    palette.window: PelColor.surfaceContent
    palette.windowText: PelColor.textPrimary
    palette.base: PelColor.surfaceContent
    palette.alternateBase: PelColor.surfaceInset
    palette.text: PelColor.textPrimary
    palette.placeholderText: PelColor.textTertiary
    palette.button: PelColor.surfaceInset
    palette.buttonText: PelColor.textPrimary
    palette.highlight: PelColor.accentFill
    palette.highlightedText: PelColor.textOnAccent
    palette.link: PelColor.textLink
    palette.light: PelColor.surfaceElevated
    palette.midlight: PelColor.surfaceInset
    palette.mid: PelColor.borderInput
    palette.dark: PelColor.borderInput
    palette.toolTipBase: PelColor.surfaceElevated
    palette.toolTipText: PelColor.textPrimary
}
