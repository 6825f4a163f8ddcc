import QtQuick
import QtQuick.Controls
import Pel
import Pellix.Widgets

// A table as a grid of text: header, divider, rows; wide tables scroll sideways in the card.
Item {
    id: root
    property var columns: []
    property var rows: []
    property var rowLabels: []
    property string identifier: "widget-table"
    property bool dark: PelTheme.dark
    objectName: root.identifier
    Accessible.role: Accessible.Table
    Accessible.name: qsTr("Table, %1 columns, %2 rows").arg(root.columnCount).arg(root.rows.length)
    implicitWidth: grid.implicitWidth
    implicitHeight: scroller.height + (bar.visible ? bar.height : 0)

    WidgetColors { id: tones; dark: root.dark; increaseContrast: PelTheme.increaseContrast }

    readonly property int columnCount: {
        let n = root.columns.length
        for (let r = 0; r < root.rows.length; ++r) n = Math.max(n, root.rows[r].length)
        return n
    }
    // Each column as wide as its widest cell.
    function columnWidth(c) {
        let w = 0
        if (c < root.columns.length) w = Math.max(w, headerMetrics.advanceWidth(root.columns[c]))
        for (let r = 0; r < root.rows.length; ++r)
            if (c < root.rows[r].length) w = Math.max(w, cellMetrics.advanceWidth(root.rows[r][c]))
        return Math.ceil(w) + 1
    }
    readonly property var widths: {
        let out = []
        for (let c = 0; c < root.columnCount; ++c) out.push(root.columnWidth(c))
        return out
    }
    FontMetrics { id: headerMetrics; font.family: PelFont.subheadline.family; font.pointSize: PelFont.subheadline.pointSize; font.weight: Font.DemiBold }
    FontMetrics { id: cellMetrics; font: PelFont.subheadline }

    Flickable {
        id: scroller
        width: parent.width
        height: grid.implicitHeight
        contentWidth: grid.implicitWidth
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.horizontal: ScrollBar { id: bar; policy: scroller.contentWidth > scroller.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        Column {
            id: grid
            topPadding: 2
            bottomPadding: 2
            spacing: 6
            Row {
                spacing: 16
                Accessible.ignored: true
                Repeater {
                    model: root.columns
                    Text {
                        required property string modelData
                        required property int index
                        width: root.widths[index] || 0
                        text: modelData
                        textFormat: Text.PlainText
                        font.family: PelFont.subheadline.family
                        font.pointSize: PelFont.subheadline.pointSize
                        font.weight: Font.DemiBold
                        color: tones.textPrimary
                    }
                }
            }
            Rectangle {
                width: Math.max(0, root.widths.reduce((a, b) => a + b, 0) + 16 * Math.max(0, root.columnCount - 1))
                height: 1
                color: tones.divider
            }
            Repeater {
                model: root.rows
                Row {
                    id: rowItem
                    required property var modelData
                    required property int index
                    spacing: 16
                    Accessible.role: Accessible.Row
                    Accessible.name: root.rowLabels[index] || ""
                    Repeater {
                        model: rowItem.modelData
                        Text {
                            required property string modelData
                            required property int index
                            width: root.widths[index] || 0
                            text: modelData
                            textFormat: Text.PlainText
                            font: PelFont.subheadline
                            color: tones.textPrimary
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }
    }
}
