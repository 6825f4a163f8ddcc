import QtQuick
import QtQuick.Layouts
import Pel

// The reply in progress: typing dots (and a retry notice) until something arrives, then the
// reasoning, the pictures the model made and the text; 40 pt always left free on the trailing side.
Item {
    id: root
    required property var screen
    required property string content
    required property string thinkingContent
    required property bool isThinking
    required property string retryNotice
    // {id, base64Data} of each picture so far.
    required property var inlineImages
    readonly property bool hasSomething: content.length > 0 || thinkingContent.length > 0 || inlineImages.length > 0
    objectName: "streaming-row"
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: root.width - 40
        spacing: 8
        TypingIndicatorView {
            visible: !root.hasSomething
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            dotColor: PelColor.textTertiary
            dotSize: 6
        }
        Text {
            objectName: "retry-notice"
            visible: !root.hasSomething && root.retryNotice.length > 0
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            text: root.retryNotice
            textFormat: Text.PlainText
            font: PelFont.caption
            color: PelColor.textSecondary
        }
        // Made when the first reasoning arrives, so it opens with it.
        Loader {
            Layout.fillWidth: true
            active: root.thinkingContent.length > 0
            visible: active
            sourceComponent: CollapsibleThinkingView {
                thinkingContent: root.thinkingContent
                isStreaming: root.isThinking
                collapsedTitle: root.screen.thoughtForText(root.thinkingContent)
            }
        }
        Repeater {
            model: root.inlineImages
            CachedAttachmentImage {
                required property var modelData
                cache: root.screen.attachmentPictures
                attachmentId: modelData.id
                base64Data: modelData.base64Data
                tappable: root.screen.canViewImages
                onTapped: root.screen.showImage(modelData.id, modelData.base64Data)
            }
        }
        MarkdownMessageView {
            objectName: "streaming-text"
            visible: root.content.length > 0
            Layout.fillWidth: true
            screen: root.screen
            content: root.content
            isStreaming: true
        }
    }
}
