import QtQml

// The views a host places for display formulas and widget blocks; the typesetting and widget
// views are built on this module, so the host that links them chooses them. The reading views
// give each view its width and its block: displayMath a `tex`, pendingMath a `partial`, widget a
// `raw` (pendingWidget nothing). A view left unset shows its block as source text.
QtObject {
    property Component displayMath: null
    property Component pendingMath: null
    property Component widget: null
    property Component pendingWidget: null
}
