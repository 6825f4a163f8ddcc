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
    kinds: ChatBlockKinds {}
    // Rich text ignores a Text's linkColor: the markup carries the appearance's link colour.
    Binding { target: root.message.blocks; property: "linkColor"; value: PelColor.textLink }
    Component.onCompleted: root.message.appear()
    // Inline formulas are images in the text's markup: drawn again for a new appearance or size.
    Connections {
        target: PelTheme
        function onAppearanceChanged() { root.message.refreshFormulas() }
        function onTypeSizeChanged() { root.message.refreshFormulas() }
    }
    Component.onDestruction: root.message.disappear()
}
