import QtQuick
import Pel
import Pellix.ChatViews

// One view per block kind, shared by every block of a message and of the columns nested in it: a
// block's Loader makes its view from here instead of holding a component of each kind itself. A
// view reads its block from that Loader, its parent: kind, markup, level, spoken, content, child,
// and the column's textColor and views.
QtObject {
    id: kinds
    function view(kind) {
        switch (kind) {
        case "paragraph": return paragraph
        case "heading": return heading
        case "code": return code
        case "quote": return quote
        case "list": return list
        case "table": return table
        case "math": return math
        case "mathPending": return math
        case "thematicBreak": return rule
        default: return pending
        }
    }

    readonly property Component paragraph: Component {
        Text {
            readonly property Item cell: parent
            width: cell.width
            text: cell.markup
            textFormat: Text.RichText // qml-richtext-reviewed: richTextMarkup escapes every character of the text
            wrapMode: Text.Wrap
            font: PelFont.body
            lineHeightMode: Text.FixedHeight
            lineHeight: Math.ceil(fontMetrics.height + 2)
            color: cell.textColor
            onLinkActivated: link => Qt.openUrlExternally(link)
            Accessible.role: Accessible.StaticText
            Accessible.name: cell.spoken
            FontMetrics { id: fontMetrics; font: PelFont.body }
        }
    }
    readonly property Component heading: Component {
        Item {
            id: headingView
            readonly property Item cell: parent
            width: cell.width
            implicitHeight: headingText.implicitHeight + headingText.y
            Text {
                id: headingText
                y: headingView.cell.level <= 2 ? 4 : 0
                width: parent.width
                text: headingView.cell.markup
                textFormat: Text.RichText // qml-richtext-reviewed: richTextMarkup escapes every character of the text
                wrapMode: Text.Wrap
                color: headingView.cell.textColor
                font.family: PelFont.body.family
                font.pointSize: headingView.cell.level === 1 ? PelFont.title2.pointSize
                              : headingView.cell.level === 2 ? PelFont.title3.pointSize
                              : headingView.cell.level === 3 ? PelFont.headline.pointSize : PelFont.subheadline.pointSize
                font.weight: headingView.cell.level <= 2 ? Font.Bold : Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: headingView.cell.spoken
            }
        }
    }
    readonly property Component code: Component {
        ChatCodeBlockView { width: parent.width; block: parent.child }
    }
    readonly property Component quote: Component {
        Row {
            id: quoteView
            readonly property Item cell: parent
            spacing: 8
            Accessible.role: Accessible.Grouping
            Accessible.name: qsTr("Quote")
            Rectangle {
                width: 3
                height: nested.height
                radius: 1.5
                color: PelColor.borderInput
                Accessible.ignored: true
            }
            Loader {
                id: nested
                width: quoteView.cell.width - 11
                Component.onCompleted: setSource("ChatMarkdownBlocks.qml", { blocks: quoteView.cell.child, spacing: 4, views: quoteView.cell.views, kinds: kinds })
                // Bound, not copied, so that the colours follow the appearance.
                onLoaded: {
                    item.textColor = Qt.binding(() => PelColor.textSecondary)
                    item.width = Qt.binding(() => quoteView.cell.width - 11)
                    // A quote made again (a new link colour, new formulas) has a new model.
                    item.blocks = Qt.binding(() => quoteView.cell.child)
                }
            }
        }
    }
    readonly property Component list: Component {
        Column {
            id: listView
            readonly property Item cell: parent
            spacing: 4
            Repeater {
                model: listView.cell.child
                delegate: Row {
                    id: listItem
                    required property string marker
                    required property string markerKind
                    required property string markerAccessible
                    required property var blocks
                    spacing: 4
                    Item {
                        width: Math.max(22 * PelFont.scale, markerText.implicitWidth)
                        height: markerText.implicitHeight
                        Text {
                            id: markerText
                            anchors.right: parent.right
                            visible: listItem.markerKind === "number" || listItem.markerKind === "bullet"
                            text: visible ? listItem.marker : ""
                            textFormat: Text.PlainText
                            font: PelFont.body
                            color: listView.cell.textColor
                            Accessible.name: listItem.markerAccessible
                        }
                        PelSymbol {
                            anchors.right: parent.right
                            anchors.verticalCenter: markerText.verticalCenter
                            visible: !markerText.visible
                            name: listItem.marker
                            pointSize: PelFont.body.pointSize * 1.25
                            color: listItem.markerKind === "done" ? PelColor.accentFill : PelColor.textSecondary
                            Accessible.ignored: false
                            Accessible.name: listItem.markerAccessible
                        }
                    }
                    Loader {
                        width: listView.cell.width - 26 * PelFont.scale
                        Component.onCompleted: setSource("ChatMarkdownBlocks.qml", { blocks: listItem.blocks, spacing: 2, views: listView.cell.views, kinds: kinds })
                        onLoaded: {
                            item.textColor = Qt.binding(() => listView.cell.textColor)
                            item.width = Qt.binding(() => listView.cell.width - 26 * PelFont.scale)
                        }
                    }
                }
            }
        }
    }
    readonly property Component table: Component {
        ChatTableView { width: parent.width; table: parent.child }
    }
    readonly property Component math: Component {
        // The display formula's source, where the host gives no typesetting view.
        Text {
            readonly property Item cell: parent
            objectName: "math-source"
            width: cell.width
            text: cell.kind === "mathPending" ? cell.content : "$$" + cell.content + "$$"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font: PelFont.mono
            color: PelColor.textSecondary
            Accessible.name: cell.spoken
        }
    }
    readonly property Component rule: Component {
        Item {
            width: parent.width
            height: 9
            Accessible.ignored: true
            Rectangle { y: 4; width: parent.width; height: 1; color: PelColor.borderHairline }
        }
    }
    readonly property Component pending: Component {
        Text {
            text: parent.content
            textFormat: Text.PlainText
            font: PelFont.mono
            color: PelColor.textSecondary
        }
    }
}
