import QtQuick
import Pel
import Pellix.ChatViews

// One message's text: its blocks, 8 pt apart; the row tells the view model when it shows and hides.
ChatMarkdownBlocks {
    id: root
    required property ChatMarkdownMessage message
    objectName: "markdown-message"
    blocks: root.message.blocks
    spacing: 8
    Component.onCompleted: root.message.appear()
    Component.onDestruction: root.message.disappear()
}
