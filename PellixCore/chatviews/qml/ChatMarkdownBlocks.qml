import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.ChatViews

// A column of blocks; quotes and list items nest another column through a Loader.
Column {
    id: root
    property var blocks
    property color textColor: PelColor.textPrimary
    // The host's views for formulas and widgets; none: they show as source.
    property ChatBlockViews views: null
    spacing: 8

    function hostedView(kind) {
        if (!views) return null
        switch (kind) {
        case "math": return views.displayMath
        case "mathPending": return views.pendingMath
        case "widget": return views.widget
        case "widgetPending": return views.pendingWidget
        }
        return null
    }
    width: parent ? parent.width : implicitWidth

    Repeater {
        model: root.blocks
        delegate: Loader {
            id: cell
            required property string kind
            required property string markup
            required property int level
            required property string spoken
            required property string content
            required property var child
            readonly property Component hosted: root.hostedView(kind)
            width: root.width
            sourceComponent: {
                if (hosted) return hosted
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
            // A host's view belongs to another context: its block is bound here.
            onLoaded: {
                if (!hosted) return
                item.width = Qt.binding(() => cell.width)
                if (kind === "math") item.tex = Qt.binding(() => cell.content)
                else if (kind === "mathPending") item.partial = Qt.binding(() => cell.content)
                else if (kind === "widget") item.raw = Qt.binding(() => cell.content)
            }

            Component {
                id: paragraph
                Text {
                    width: cell.width
                    text: cell.markup
                    textFormat: Text.RichText // qml-richtext-reviewed: richTextMarkup escapes every character of the text
                    wrapMode: Text.Wrap
                    font: PelFont.body
                    lineHeightMode: Text.FixedHeight
                    lineHeight: Math.ceil(fontMetrics.height + 2)
                    color: root.textColor
                    onLinkActivated: link => Qt.openUrlExternally(link)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: cell.spoken
                    FontMetrics { id: fontMetrics; font: PelFont.body }
                }
            }
            Component {
                id: heading
                Item {
                    width: cell.width
                    implicitHeight: headingText.implicitHeight + headingText.y
                    Text {
                        id: headingText
                        y: cell.level <= 2 ? 4 : 0
                        width: parent.width
                        text: cell.markup
                        textFormat: Text.RichText // qml-richtext-reviewed: richTextMarkup escapes every character of the text
                        wrapMode: Text.Wrap
                        color: root.textColor
                        font.family: PelFont.body.family
                        font.pointSize: cell.level === 1 ? PelFont.title2.pointSize
                                      : cell.level === 2 ? PelFont.title3.pointSize
                                      : cell.level === 3 ? PelFont.headline.pointSize : PelFont.subheadline.pointSize
                        font.weight: cell.level <= 2 ? Font.Bold : Font.DemiBold
                        Accessible.role: Accessible.Heading
                        Accessible.name: cell.spoken
                    }
                }
            }
            Component {
                id: code
                ChatCodeBlockView { width: cell.width; block: cell.child }
            }
            Component {
                id: quote
                Row {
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
                        width: cell.width - 11
                        Component.onCompleted: setSource("ChatMarkdownBlocks.qml", { blocks: cell.child, spacing: 4, views: root.views })
                        // Bound, not copied, so that the colours follow the appearance.
                        onLoaded: {
                            item.textColor = Qt.binding(() => PelColor.textSecondary)
                            item.width = Qt.binding(() => cell.width - 11)
                            // A quote made again (a new link colour, new formulas) has a new model.
                            item.blocks = Qt.binding(() => cell.child)
                        }
                    }
                }
            }
            Component {
                id: list
                Column {
                    spacing: 4
                    Repeater {
                        model: cell.child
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
                                    color: root.textColor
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
                                width: cell.width - 26 * PelFont.scale
                                Component.onCompleted: setSource("ChatMarkdownBlocks.qml", { blocks: listItem.blocks, spacing: 2, views: root.views })
                                onLoaded: {
                                    item.textColor = Qt.binding(() => root.textColor)
                                    item.width = Qt.binding(() => cell.width - 26 * PelFont.scale)
                                }
                            }
                        }
                    }
                }
            }
            Component {
                id: table
                ChatTableView { width: cell.width; table: cell.child }
            }
            Component {
                id: math
                // The display formula's source, where the host gives no typesetting view.
                Text {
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
            Component {
                id: rule
                Item {
                    width: cell.width
                    height: 9
                    Accessible.ignored: true
                    Rectangle { y: 4; width: parent.width; height: 1; color: PelColor.borderHairline }
                }
            }
            Component {
                id: pending
                Text {
                    text: cell.content
                    textFormat: Text.PlainText
                    font: PelFont.mono
                    color: PelColor.textSecondary
                }
            }
        }
    }
}
