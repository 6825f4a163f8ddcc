import QtQuick
import QtQuick.Layouts
import Pel

// A saved message: the user's own on the trailing side in the strong bubble, a reply on the
// leading side with its reasoning closed above it.
Item {
    id: root
    required property var screen
    required property string messageId
    required property bool isUser
    required property string content
    required property string thinkingContent
    objectName: "message-" + messageId
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: root.width
        spacing: 8
        Loader {
            active: !root.isUser && root.thinkingContent.length > 0
            visible: active
            Layout.fillWidth: true
            Layout.rightMargin: 40
            sourceComponent: CollapsibleThinkingView {
                thinkingContent: root.thinkingContent
                isStreaming: false
                collapsedTitle: root.screen.thoughtForText(root.thinkingContent)
            }
        }
        MessageBubble {
            prominent: root.isUser
            Layout.alignment: root.isUser ? Qt.AlignRight : Qt.AlignLeft
            Layout.preferredWidth: root.isUser ? Math.min(text.implicitWidth + 24, root.width * 0.75) : root.width - 40
            Layout.preferredHeight: markdown.implicitHeight + 24
            Text { id: text; visible: false; text: root.content; font: PelFont.body }
            MarkdownMessageView {
                id: markdown
                width: parent.width
                screen: root.screen
                content: root.content
                isStreaming: false
            }
        }
    }
}
