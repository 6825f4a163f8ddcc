import QtQuick
import Pel
import Pellix.Widgets

// A block that is not drawn as a widget: the reason, then its table or its text.
Rectangle {
    id: root
    required property WidgetBlock block
    property bool dark: PelTheme.dark
    objectName: "widget-fallback"
    Accessible.role: Accessible.Grouping
    Accessible.name: root.block.fallbackReason
    implicitHeight: column.implicitHeight + 24
    radius: 12
    color: tones.fill6

    WidgetColors { id: tones; dark: root.dark; increaseContrast: PelTheme.increaseContrast }

    Column {
        id: column
        x: 12
        y: 12
        width: root.width - 24
        spacing: 8
        Row {
            width: parent.width
            spacing: 6
            PelSymbol {
                id: warning
                name: "exclamationmark.triangle"
                pointSize: PelFont.caption.pointSize
                color: tones.statusWarning
                anchors.baseline: reason.baseline
            }
            Text {
                id: reason
                objectName: "widget-fallback-reason"
                width: parent.width - warning.width - 6
                text: root.block.fallbackReason
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.caption
                color: tones.textSecondary
            }
        }
        Loader {
            width: parent.width
            active: root.block.fallbackHasTable
            visible: active
            sourceComponent: WidgetTableView {
                width: column.width
                identifier: "widget-fallback-table"
                dark: root.dark
                columns: root.block.tableColumns
                rows: root.block.tableRows
                rowLabels: root.block.tableRowLabels
            }
        }
        Text {
            objectName: "widget-fallback-text"
            visible: !root.block.fallbackHasTable && root.block.fallbackText.length > 0
            width: parent.width
            text: root.block.fallbackText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: PelFont.mono.family
            font.pointSize: PelFont.caption.pointSize
            color: tones.textPrimary
        }
    }
}
