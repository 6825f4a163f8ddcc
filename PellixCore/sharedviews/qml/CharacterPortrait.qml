import QtQuick

// A companion character's portrait (square), scaled to the frame and clipped to a circle.
Canvas {
    id: root
    property string asset  // "character_<id>"; empty draws nothing
    readonly property string source: asset !== "" ? "qrc:/qt/qml/Pellix/SharedViews/portraits/" + asset + ".svg" : ""
    onSourceChanged: {
        if (source !== "") loadImage(source)
        requestPaint()
    }
    onImageLoaded: requestPaint()
    onWidthChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        if (source === "" || !isImageLoaded(source)) return
        ctx.beginPath()
        ctx.arc(width / 2, height / 2, width / 2, 0, 2 * Math.PI)
        ctx.closePath()
        ctx.clip()
        ctx.drawImage(source, 0, 0, width, height)
    }
}
