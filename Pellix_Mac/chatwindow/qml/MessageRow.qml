import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ChatViews
import Pellix.ChatWindow

// A saved message: the user's own on the trailing side in the strong bubble with its pictures
// above it; a reply on the leading side under its model (or agent) with its pictures, its
// reasoning closed, the text and the action bar. A right click opens the message's menu.
Item {
    id: root
    required property var screen
    required property string messageId
    required property bool isUser
    required property string content
    required property string thinkingContent
    // Outside the view: the text holds its estimated height and makes no blocks yet.
    property bool deferBlocks: false
    readonly property var info: { root.screen.rowActions.revision; return root.screen.rowActions.row(root.messageId) }
    readonly property var images: info.images || []
    objectName: "message-" + messageId
    implicitHeight: column.implicitHeight

    CopyFeedback { id: copyFeedback }
    VariantSwitcher {
        id: versions
        index: Math.max(1, root.info.variantIndex || 1)
        count: Math.max(1, root.info.variantCount || 1)
        onPrevious: root.screen.rowActions.switchVariant(root.messageId, -1)
        onNext: root.screen.rowActions.switchVariant(root.messageId, 1)
    }

    ColumnLayout {
        id: column
        width: root.width
        spacing: 4

        // The user's pictures, in one row.
        Row {
            visible: root.isUser && root.images.length > 0
            Layout.alignment: Qt.AlignRight
            spacing: 6
            Repeater {
                model: root.isUser ? root.images : []
                CachedAttachmentImage {
                    required property var modelData
                    cache: root.screen.attachmentPictures
                    attachmentId: modelData.id
                    base64Data: modelData.base64Data
                    tappable: root.screen.canViewImages
                    onTapped: root.screen.showImage(modelData.id, modelData.base64Data)
                    fixedHeight: 120
                }
            }
        }

        // Who answered: the model with where it ran, or the agent.
        RowLayout {
            objectName: "message-model-header"
            visible: !root.isUser && (root.info.agentName || "") === "" && ((root.info.modelName || "") !== "" || (root.info.badgeLabel || "") !== "")
            spacing: 6
            Text {
                text: root.info.modelName || ""
                textFormat: Text.PlainText
                font.family: PelFont.subheadline.family
                font.pointSize: PelFont.subheadline.pointSize
                font.weight: Font.DemiBold
                color: PelColor.textPrimary
                elide: Text.ElideMiddle
                Layout.maximumWidth: root.width * 0.6
            }
            Rectangle {
                objectName: "reply-origin-badge"
                visible: (root.info.badgeLabel || "") !== ""
                implicitWidth: badgeRow.implicitWidth + 16
                implicitHeight: badgeRow.implicitHeight + 4
                radius: height / 2
                color: PelColor.accentSoft
                Row {
                    id: badgeRow
                    anchors.centerIn: parent
                    spacing: 3
                    PelSymbol { name: root.info.badgeSymbol || ""; pointSize: 8; weight: "semibold"; color: PelColor.textLink }
                    Text { text: root.info.badgeLabel || ""; font: PelFont.caption2; color: PelColor.textLink; textFormat: Text.PlainText }
                }
            }
        }
        RowLayout {
            objectName: "message-agent"
            visible: !root.isUser && (root.info.agentName || "") !== ""
            Layout.leftMargin: 4
            spacing: 4
            Rectangle {
                implicitWidth: 16; implicitHeight: 16; radius: 8
                color: PelColor.accentFill
                Text { anchors.centerIn: parent; text: root.info.agentInitial || ""; font.pixelSize: 9; font.bold: true; color: "white"; textFormat: Text.PlainText }
            }
            Text { text: root.info.agentName || ""; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
        }

        // A reply's pictures, one under the other.
        Repeater {
            model: root.isUser ? [] : root.images
            CachedAttachmentImage {
                required property var modelData
                cache: root.screen.attachmentPictures
                attachmentId: modelData.id
                base64Data: modelData.base64Data
                tappable: root.screen.canViewImages
                onTapped: root.screen.showImage(modelData.id, modelData.base64Data)
            }
        }

        Loader {
            active: !root.isUser && root.content.length > 0 && root.thinkingContent.length > 0
            visible: active
            Layout.fillWidth: true
            Layout.rightMargin: 40
            // By its file: most rows have no reasoning, and its types load only for one that has.
            Component.onCompleted: setSource("CollapsibleThinkingView.qml", {
                thinkingContent: Qt.binding(() => root.thinkingContent), isStreaming: false,
                collapsedTitle: Qt.binding(() => root.screen.thoughtForText(root.thinkingContent)) })
        }
        MessageBubble {
            objectName: "message-bubble"
            visible: root.content.length > 0
            prominent: root.isUser
            Layout.alignment: root.isUser ? Qt.AlignRight : Qt.AlignLeft
            Layout.preferredWidth: root.isUser ? Math.min(text.implicitWidth + 24, root.width * 0.75) : root.width - 40
            Layout.preferredHeight: visible ? markdown.implicitHeight + 24 : 0
            // Measures the user's text for its bubble's width; a reply's bubble takes the row's.
            Text { id: text; visible: false; text: root.isUser ? root.content : ""; font: PelFont.body; textFormat: Text.PlainText }
            MarkdownMessageView {
                id: markdown
                width: parent.width
                screen: root.screen
                content: root.content
                isStreaming: false
                deferred: root.deferBlocks
            }
        }

        // The reply's action bar: Copy with its confirmation, and the time.
        RowLayout {
            visible: !root.isUser
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 44
            spacing: 12
            AbstractButton {
                objectName: "message-copy-" + root.messageId
                Accessible.name: copyFeedback.label
                onClicked: copyFeedback.copy(root.content)
                contentItem: Row {
                    spacing: 4
                    readonly property color tone: copyFeedback.showCopied ? PelColor.statusSuccess : PelColor.textSecondary
                    PelSymbol { name: copyFeedback.symbol; pointSize: 10; color: parent.tone }
                    Text { text: copyFeedback.label; font: PelFont.caption; color: parent.tone; textFormat: Text.PlainText }
                }
            }
            VariantSwitcherView {
                visible: (root.info.variantCount || 0) > 1
                switcher: versions
            }
            Item { Layout.fillWidth: true }
            Text { text: root.info.timeText || ""; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
        }
        Row {
            visible: root.isUser
            Layout.alignment: Qt.AlignRight
            Layout.rightMargin: 4
            spacing: 8
            VariantSwitcherView {
                visible: root.isUser && (root.info.variantCount || 0) > 1
                switcher: versions
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.info.timeText || ""
                textFormat: Text.PlainText
                font: PelFont.caption
                color: PelColor.textTertiary
            }
        }
        Row {
            objectName: "message-bookmarked"
            visible: root.info.isBookmarked === true
            Layout.alignment: root.isUser ? Qt.AlignRight : Qt.AlignLeft
            Layout.leftMargin: 4
            spacing: 4
            PelSymbol { name: "bookmark.fill"; pointSize: 10; color: PelColor.statusWarning }
            Text { text: "Bookmarked"; font: PelFont.caption; color: PelColor.statusWarning }
        }
    }

    // The message's menu, made on its first opening.
    function openMenu() {
        menuLoader.make()
        menuLoader.item.popup()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: root.openMenu()
    }
    FirstUseLoader {
        id: menuLoader
        file: "MessageMenu.qml"
        initial: ({ row: root, parent: root })
    }
}
