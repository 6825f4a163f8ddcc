import QtQuick
import Pel
import Pellix.Widgets

// Key figures as tiles at least 130 points wide, as many columns as fit.
Grid {
    id: root
    property var stats: []
    property bool dark: PelTheme.dark
    property real availableWidth: 320
    objectName: "widget-stats"
    width: root.availableWidth
    columns: Math.max(1, Math.floor((root.availableWidth + 10) / (130 + 10)))
    columnSpacing: 10
    rowSpacing: 10
    readonly property real tileWidth: (root.availableWidth - (root.columns - 1) * 10) / root.columns

    WidgetColors { id: tones; dark: root.dark; increaseContrast: PelTheme.increaseContrast }

    Repeater {
        model: root.stats
        Rectangle {
            id: tile
            required property var modelData
            objectName: "widget-stat-tile"
            width: root.tileWidth
            height: tileColumn.implicitHeight + 20
            radius: 10
            color: tones.fill6
            Accessible.role: Accessible.StaticText
            Accessible.name: tile.modelData.spoken
            Column {
                id: tileColumn
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 2
                Text {
                    width: parent.width
                    text: tile.modelData.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.caption
                    color: tones.textSecondary
                    Accessible.ignored: true
                }
                Row {
                    spacing: 3
                    Text {
                        id: valueText
                        text: tile.modelData.value
                        textFormat: Text.PlainText
                        font.family: PelFont.title3.family
                        font.pointSize: PelFont.title3.pointSize
                        font.weight: Font.DemiBold
                        color: tones.textPrimary
                        Accessible.ignored: true
                    }
                    Text {
                        visible: tile.modelData.hasUnit
                        anchors.baseline: valueText.baseline
                        text: tile.modelData.unit
                        textFormat: Text.PlainText
                        font: PelFont.caption
                        color: tones.textSecondary
                        Accessible.ignored: true
                    }
                }
                Text {
                    visible: tile.modelData.hasDelta
                    text: tile.modelData.delta
                    textFormat: Text.PlainText
                    font: PelFont.caption2
                    color: tones.textSecondary
                    Accessible.ignored: true
                }
            }
        }
    }
}
