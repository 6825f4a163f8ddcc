import QtQuick
import Pellix.ChatViews

// The one place a row hands its text to the shared Markdown renderer, with its default style.
// The message object is made once per row and then fed the growing text.
Item {
    id: root
    required property string content
    required property bool isStreaming
    required property var screen
    property ChatMarkdownMessage message: null
    implicitHeight: loader.item ? loader.item.implicitHeight : 0
    Component.onCompleted: message = screen.makeMarkdown(content, isStreaming, root)
    Binding { when: root.message !== null; target: root.message; property: "content"; value: root.content }
    Binding { when: root.message !== null; target: root.message; property: "isStreaming"; value: root.isStreaming }
    Loader {
        id: loader
        width: root.width
        active: root.message !== null
        sourceComponent: ChatMarkdownMessageView { width: root.width; message: root.message; views: readingViews }
    }
    ChatReadingViews {
        id: readingViews
        widgetsEnabled: root.screen && root.screen.toolbar ? root.screen.toolbar.chartsAllowed : true
    }
}
