import QtQuick
import Pel
import Pellix.ChatViews

// The one place a row hands its text to the shared Markdown renderer, with its default style.
// The message object is made once per row and then fed the growing text.
Item {
    id: root
    required property string content
    required property bool isStreaming
    required property var screen
    property ChatMarkdownMessage message: null
    // Until its blocks are there and laid out (a long text is parsed off the main thread, and the
    // blocks' column learns its height on its next polish) the row holds about the height it will
    // have, so the list places it and its neighbours where they end up.
    implicitHeight: loader.item && message.blocks.count > 0 && loader.item.implicitHeight > 0 ? loader.item.implicitHeight
                  : message ? message.estimatedHeight(width, body.averageCharacterWidth, Math.ceil(body.height + 2), mono.height) : 0
    FontMetrics { id: body; font: PelFont.body }
    FontMetrics { id: mono; font: PelFont.mono }
    Component.onCompleted: {
        message = screen.makeMarkdown(content, isStreaming, root)
        if (!deferred) made = true
    }
    Binding { when: root.message !== null; target: root.message; property: "content"; value: root.content }
    Binding { when: root.message !== null; target: root.message; property: "isStreaming"; value: root.isStreaming }
    // While deferred (its row is out of view) no blocks are made; once made they are kept. Set,
    // not bound: the blocks change the row's height, which changes whether it is in view.
    property bool deferred: false
    property bool made: false
    onDeferredChanged: if (!deferred) made = true
    Loader {
        id: loader
        width: root.width
        active: root.message !== null && root.made
        sourceComponent: ChatMarkdownMessageView { width: root.width; message: root.message; views: readingViews }
    }
    ChatReadingViews {
        id: readingViews
        widgetsEnabled: root.screen && root.screen.toolbar ? root.screen.toolbar.chartsAllowed : true
    }
}
