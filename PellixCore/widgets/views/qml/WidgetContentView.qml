import QtQuick
import Pel
import Pellix.Widgets

// The chart, table or key figures of a widget.
Item {
    id: root
    required property WidgetBlock block
    property bool dark: PelTheme.dark
    property real renderScale: 1
    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    Component {
        id: tableFace
        WidgetTableView {
            width: root.width
            dark: root.dark
            columns: root.block.tableColumns
            rows: root.block.tableRows
            rowLabels: root.block.tableRowLabels
        }
    }
    Component {
        id: statsFace
        WidgetStatsView {
            availableWidth: root.width
            dark: root.dark
            stats: root.block.stats
        }
    }
    Component {
        id: chartFace
        WidgetChart {
            objectName: "widget-chart-canvas"
            width: root.width
            block: root.block
            dark: root.dark
            renderScale: root.renderScale
            baseHeight: 220 * PelFont.scale
            labelFont: PelFont.caption2
            titleFont: PelFont.caption
            implicitHeight: chartHeight
            Accessible.role: Accessible.Chart
            Accessible.name: root.block.hasTitle ? root.block.title : root.block.accessibilitySummary
            Accessible.description: root.block.accessibilitySummary
        }
    }
    Loader {
        id: loader
        width: root.width
        sourceComponent: root.block.content === "table" ? tableFace
                       : root.block.content === "stats" ? statsFace
                       : root.block.content === "chart" ? chartFace : null
    }
}
