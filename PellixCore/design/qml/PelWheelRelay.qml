import QtQuick

// Put inside a text area (or any item) that sits in a scroll view on a scrolling sheet: the
// wheel scrolls the scroll view while it can move that way, and the sheet once it cannot, so a
// field the pointer happens to be over never stops the sheet from scrolling.
WheelHandler {
    id: relay
    // The nearest scrolling ancestor of the handler's item, and the next one beyond it.
    readonly property Flickable inner: relay.scroller(relay.parent)
    readonly property Flickable outer: relay.inner ? relay.scroller(relay.inner.parent) : null
    target: null

    function scroller(item) {
        for (let i = item; i; i = i.parent)
            if (i instanceof Flickable && i.flickableDirection !== Flickable.HorizontalFlick) return i
        return null
    }
    // Moves f by dy pixels within its bounds; false when it is already at that end.
    function move(f, dy) {
        if (!f) return false
        const top = f.originY
        const bottom = f.originY + Math.max(0, f.contentHeight - f.height)
        const next = Math.min(bottom, Math.max(top, f.contentY - dy))
        if (Math.abs(next - f.contentY) < 0.5) return false
        f.contentY = next
        return true
    }
    onWheel: (event) => {
        const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 48
        if (dy === 0) return
        if (!relay.move(relay.inner, dy)) relay.move(relay.outer, dy)
    }
}
