pragma Singleton
import QtQuick
import Pel

// The controls style's palette from the tokens. The style's own is light in either appearance,
// so every window's root (and any view shown on its own) takes this one:
// `palette: PelControls.palette`.
Item {
    palette.window: PelColor.surfaceContent
    // The text roles by group: set for all groups at once, a disabled control would draw like an
    // enabled one.
    palette.active.windowText: PelColor.textPrimary
    palette.inactive.windowText: PelColor.textPrimary
    palette.disabled.windowText: Qt.alpha(PelColor.textPrimary, 0.38)
    palette.base: PelColor.surfaceContent
    palette.alternateBase: PelColor.surfaceInset
    palette.active.text: PelColor.textPrimary
    palette.inactive.text: PelColor.textPrimary
    palette.disabled.text: Qt.alpha(PelColor.textPrimary, 0.38)
    palette.placeholderText: PelColor.textTertiary
    palette.button: PelColor.surfaceInset
    palette.active.buttonText: PelColor.textPrimary
    palette.inactive.buttonText: PelColor.textPrimary
    palette.disabled.buttonText: Qt.alpha(PelColor.textPrimary, 0.38)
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
