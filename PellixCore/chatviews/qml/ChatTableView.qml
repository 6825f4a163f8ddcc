import QtQuick
import QtQuick.Controls
import Pel
import Pellix.ChatViews

// A striped grid in a rounded hairline border that scrolls sideways when wide.
Item {
    id: root
    // Null for a moment while a streamed block turns into a table, before its model is set.
    required property ChatTableModel table
    objectName: "markdown-table"
    implicitHeight: frame.height + (bar.visible ? bar.height : 0)
    Accessible.role: Accessible.Table
    Accessible.name: root.table ? root.table.accessibleLabel : ""

    readonly property real padding: 8 * PelFont.scale
    readonly property real minColumn: 72 * PelFont.scale
    // Each column as wide as its widest cell, at least the minimum.
    property var columnWidths: []
    function report(column, textWidth) {
        const w = Math.max(root.minColumn, textWidth) + 2 * root.padding
        if ((columnWidths[column] || 0) >= w) return
        let widths = columnWidths.slice()
        widths[column] = w
        columnWidths = widths
    }
    function widthOf(column) { return columnWidths[column] || (root.minColumn + 2 * root.padding) }
    readonly property real gridWidth: {
        let sum = 0
        const columns = root.table ? root.table.columnCount : 0
        for (let c = 0; c < columns; ++c) sum += widthOf(c)
        return sum
    }

    Flickable {
        id: scroller
        width: parent.width
        height: frame.height
        contentWidth: root.gridWidth
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.horizontal: ScrollBar {
            id: bar
            parent: root
            y: frame.height
            width: root.width
            policy: root.gridWidth > scroller.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Rectangle {
            id: frame
            width: root.gridWidth
            height: rows.height
            radius: 14
            color: "transparent"
            clip: true
            Column {
                id: rows
                Repeater {
                    model: root.table ? root.table.bodyRowCount + 1 : 0
                    delegate: Rectangle {
                        id: rowRect
                        required property int index
                        readonly property int row: index - 1
                        width: root.gridWidth
                        height: cellsRow.height + (row >= 0 ? 1 : 0)
                        color: row < 0 ? PelColor.surfaceInset
                             : row % 2 === 0 ? PelColor.surfaceContent : Qt.alpha(PelColor.surfaceInset, 0.6)
                        Rectangle { visible: rowRect.row >= 0; width: parent.width; height: 1; color: PelColor.borderHairline }
                        Row {
                            id: cellsRow
                            y: rowRect.row >= 0 ? 1 : 0
                            Repeater {
                                model: root.table ? root.table.columnCount : 0
                                delegate: Item {
                                    id: cellItem
                                    required property int index
                                    // read again when cells change in place (revision)
                                    readonly property var cell: root.table && root.table.revision >= 0
                                        ? root.table.cell(rowRect.row, index) : ({})
                                    width: root.widthOf(index)
                                    height: label.implicitHeight + 2 * root.padding
                                    Accessible.role: rowRect.row < 0 ? Accessible.ColumnHeader : Accessible.Cell
                                    Accessible.name: cell.accessibleLabel
                                    Text {
                                        id: label
                                        y: root.padding
                                        x: cellItem.cell.alignment === "center" ? (parent.width - implicitWidth) / 2
                                         : cellItem.cell.alignment === "trailing" ? parent.width - root.padding - implicitWidth
                                         : root.padding
                                        // An unstyled cell as plain text: it looks the same and lays out far cheaper.
                                        readonly property bool plain: (cellItem.cell.plainText || "") !== ""
                                        text: plain ? cellItem.cell.plainText : cellItem.cell.markup
                                        textFormat: plain ? Text.PlainText : Text.RichText // qml-richtext-reviewed: richTextMarkup escapes every character of the text
                                        font.family: PelFont.callout.family
                                        font.pointSize: PelFont.callout.pointSize
                                        font.weight: rowRect.row < 0 ? Font.DemiBold : Font.Normal
                                        color: PelColor.textPrimary
                                        Component.onCompleted: root.report(cellItem.index, implicitWidth)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        Rectangle {
            width: frame.width
            height: frame.height
            radius: 14
            color: "transparent"
            border.width: 1
            border.color: PelColor.borderHairline
        }
    }
}
