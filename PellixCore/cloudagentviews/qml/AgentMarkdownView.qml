import QtQuick
import QtQuick.Controls
import Pel
import Pellix.CloudAgentViews

// Agent text as a small safe Markdown: markup written and escaped by the model, links only as
// its own tokens, a click raising the confirmation and never opening anything by itself.
Column {
    id: root
    property AgentMarkdownModel model
    spacing: 10

    function fontFor(block) {
        if (block.kind !== "heading") return PelFont.body
        if (block.level <= 1) return PelFont.title2
        if (block.level === 2) return PelFont.title3
        return PelFont.headline
    }

    // Links in the theme's colour: the rich text's own blue is unreadable on the dark surface.
    Binding {
        target: root.model
        property: "linkColour"
        value: PelColor.textLink
        when: root.model !== null
    }

    Repeater {
        model: root.model ? root.model.blocks : []
        delegate: Item {
            id: block
            required property var modelData
            required property int index
            width: root.width
            height: modelData.kind === "code" ? code.height : Math.max(inline.implicitHeight, marker.implicitHeight)

            Text {
                id: marker
                visible: block.modelData.kind === "listItem"
                text: block.modelData.marker || ""
                textFormat: Text.PlainText
                font: PelFont.body
                color: PelColor.textPrimary
                Accessible.ignored: !block.modelData.numbered
            }
            Rectangle {
                visible: block.modelData.kind === "quote"
                width: 3
                height: parent.height
                color: PelColor.borderInput
            }
            Text {
                id: inline
                visible: block.modelData.kind !== "code"
                x: block.modelData.kind === "listItem" ? marker.implicitWidth + 8 : block.modelData.kind === "quote" ? 10 : 0
                width: parent.width - x
                wrapMode: Text.Wrap
                text: block.modelData.markup || ""
                textFormat: Text.RichText // qml-richtext-reviewed: agentSpanMarkup escapes every character of agent text and writes only its own tags
                font: root.fontFor(block.modelData)
                color: block.modelData.kind === "quote" ? PelColor.textSecondary : PelColor.textPrimary
                Accessible.role: block.modelData.kind === "heading" ? Accessible.Heading : Accessible.StaticText
                onLinkActivated: (link) => root.model.activate(block.index, link)
            }
            Rectangle {
                id: code
                visible: block.modelData.kind === "code"
                width: parent.width
                height: visible ? codeText.implicitHeight + 20 : 0
                radius: 10
                color: PelColor.codeBg
                Flickable {
                    anchors.fill: parent
                    anchors.margins: 10
                    contentWidth: codeText.implicitWidth
                    clip: true
                    ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
                    TextEdit {
                        id: codeText
                        text: block.modelData.code || ""
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        font: PelFont.monoBody
                        color: PelColor.textPrimary
                    }
                }
            }
        }
    }

    AgentLinkConfirmation { model: root.model }
}
