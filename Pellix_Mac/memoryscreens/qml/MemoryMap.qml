import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Memory
import Pellix.Settings

// Every memory at a glance: counters, the share of each category, and a timeline of days
// with one dot per memory.
Rectangle {
    id: root
    required property QtObject screen
    signal back()
    objectName: "memory-map"
    color: PelColor.surfaceCanvas

    component Counter: Rectangle {
        id: counter
        property string symbol
        property color tint
        property int value
        property string label
        Layout.fillWidth: true
        implicitHeight: counterColumn.implicitHeight + 24
        radius: 12
        color: PelColor.surfaceInset
        Column {
            id: counterColumn
            anchors.centerIn: parent
            spacing: 6
            PelSymbol { anchors.horizontalCenter: parent.horizontalCenter; name: counter.symbol; color: counter.tint }
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: String(counter.value); textFormat: Text.PlainText; font: PelFont.title2; color: PelColor.textPrimary }
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: counter.label; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            PelButton { objectName: "memory-map-back"; role: "secondary"; text: "Back"; onClicked: root.back() }
            Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; text: "Memory Map"; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: PelSpace.m; Layout.rightMargin: PelSpace.m
            spacing: 20
            Counter { objectName: "memory-map-total"; symbol: "brain.fill"; tint: PelColor.chart4; value: root.screen.total; label: "Total" }
            Counter { objectName: "memory-map-pinned"; symbol: "pin.fill"; tint: PelColor.chart3; value: root.screen.pinned; label: "Pinned" }
            Counter { objectName: "memory-map-types"; symbol: "tag.fill"; tint: PelColor.systemCyan; value: root.screen.types; label: "Types" }
        }
        Column {
            id: distribution
            Layout.fillWidth: true
            Layout.leftMargin: PelSpace.m; Layout.rightMargin: PelSpace.m
            visible: root.screen.categoryCounts.length > 0
            spacing: 8
            readonly property real total: Math.max(1, root.screen.categoryCounts.reduce((sum, c) => sum + c.count, 0))
            Text { text: "Distribution"; textFormat: Text.PlainText; font.pixelSize: PelFont.caption.pixelSize; font.bold: true; color: PelColor.textSecondary }
            Row {
                width: parent.width; height: 12; spacing: 2
                clip: true
                Repeater {
                    model: root.screen.categoryCounts
                    Rectangle {
                        required property var modelData
                        height: 12; radius: 4
                        width: Math.max(4, distribution.width * modelData.count / distribution.total)
                        color: PelColor[modelData.color]
                    }
                }
            }
            MemoryFlowLayout {
                objectName: "memory-map-legend"
                width: parent.width
                spacing: 8
                Repeater {
                    model: root.screen.categoryCounts
                    Row {
                        required property var modelData
                        spacing: 4
                        Rectangle { width: 6; height: 6; radius: 3; anchors.verticalCenter: parent.verticalCenter; color: PelColor[modelData.color] }
                        Text { text: modelData.label; textFormat: Text.PlainText; font.pixelSize: 10; color: PelColor.textSecondary }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.leftMargin: PelSpace.m; Layout.rightMargin: PelSpace.m; height: 1; color: PelColor.borderHairline }

        ListView {
            id: timeline
            objectName: "memory-map-timeline"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.screen.total > 0
            clip: true
            model: root.screen.timeline
            onWidthChanged: root.screen.setTimelineWidth(width - 2 * PelSpace.m)
            Component.onCompleted: root.screen.setTimelineWidth(width - 2 * PelSpace.m)
            section.property: "day"
            section.labelPositioning: ViewSection.InlineLabels | ViewSection.CurrentLabelAtStart
            section.delegate: Rectangle {
                required property string section
                width: ListView.view.width; height: 34
                color: PelColor.surfaceContent
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: PelSpace.m; anchors.rightMargin: PelSpace.m
                    Text { Layout.fillWidth: true; text: root.screen.dayTitle(section); textFormat: Text.PlainText; font.pixelSize: PelFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary }
                    Text { text: String(root.screen.dayCount(section)); textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                }
            }
            delegate: Row {
                required property var dots
                required property real columnWidth
                x: PelSpace.m
                spacing: 8
                bottomPadding: 8
                Repeater {
                    model: dots
                    Column {
                        required property var modelData
                        objectName: "memory-dot-" + modelData.entryId
                        width: columnWidth
                        spacing: 4
                        TapHandler { onTapped: root.screen.showDetail(modelData.entryId) }
                        Item {
                            width: parent.width; height: 52
                            Rectangle {
                                anchors.centerIn: parent
                                width: modelData.size; height: modelData.size; radius: width / 2
                                color: PelColor[modelData.color]
                                PelSymbol { objectName: "memory-dot-pin"; anchors.centerIn: parent; visible: modelData.pinned; name: "pin.fill"; pointSize: 8; color: PelColor.textOnAccent }
                            }
                            Rectangle {
                                anchors.centerIn: parent
                                visible: modelData.ring
                                width: modelData.size + 8; height: width; radius: width / 2
                                color: "transparent"
                                border.width: 1.5
                                border.color: Qt.rgba(PelColor[modelData.color].r, PelColor[modelData.color].g, PelColor[modelData.color].b, 0.5)
                            }
                        }
                        Text { anchors.horizontalCenter: parent.horizontalCenter; text: modelData.time; textFormat: Text.PlainText; font.pixelSize: 8; color: PelColor.textTertiary }
                    }
                }
            }
        }
        Column {
            objectName: "memory-map-empty"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 60
            visible: root.screen.total === 0
            spacing: 16
            PelSymbol { anchors.horizontalCenter: parent.horizontalCenter; name: "point.3.connected.trianglepath.dotted"; pointSize: 56; color: PelColor.textTertiary }
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: "No Memories to Visualize"; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textSecondary }
            Text {
                width: parent.width - 2 * PelSpace.l; x: PelSpace.l
                horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
                text: "Enable Auto-store in the Memory settings, have a few conversations, and your memory timeline will appear here."
                textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textTertiary
            }
        }
    }

    // A dot's memory, as the store has it now; empty once it is gone.
    SheetFrame {
        id: detailSheet
        objectName: "memory-detail-sheet"
        anchors.fill: parent
        visible: root.screen.showingDetail
        cardWidth: 420; cardHeight: 480
        readonly property var detail: root.screen.detail
        Flickable {
            anchors.fill: parent
            anchors.bottomMargin: 56
            contentHeight: detailColumn.implicitHeight + 2 * PelSpace.l
            clip: true
            Column {
                id: detailColumn
                visible: detailSheet.detail.content !== undefined
                x: PelSpace.l; y: PelSpace.l
                width: parent.width - 2 * PelSpace.l
                spacing: 16
                readonly property var detail: detailSheet.detail
                Text { text: "Memory Detail"; textFormat: Text.PlainText; font: PelFont.title3; color: PelColor.textPrimary }
                RowLayout {
                    width: parent.width
                    spacing: 4
                    PelSymbol { name: detailColumn.detail.symbol || ""; color: detailColumn.detail.color ? PelColor[detailColumn.detail.color] : PelColor.textSecondary }
                    Text {
                        Layout.fillWidth: true
                        text: detailColumn.detail.category || ""; textFormat: Text.PlainText
                        font.pixelSize: PelFont.callout.pixelSize; font.bold: true
                        color: detailColumn.detail.color ? PelColor[detailColumn.detail.color] : PelColor.textSecondary
                    }
                    Row {
                        spacing: 2
                        Repeater {
                            model: 5
                            PelSymbol {
                                required property int index
                                name: index < (detailColumn.detail.stars || 0) ? "star.fill" : "star"
                                color: index < (detailColumn.detail.stars || 0) ? PelColor.statusWarning : Qt.rgba(0.5, 0.5, 0.5, 0.2)
                            }
                        }
                    }
                }
                TextEdit {
                    objectName: "memory-detail-content"
                    width: parent.width; readOnly: true; selectByMouse: true; wrapMode: TextEdit.Wrap
                    text: detailColumn.detail.content || ""; textFormat: TextEdit.PlainText
                    font: PelFont.body; color: PelColor.textPrimary
                }
                Rectangle { width: parent.width; height: 1; color: PelColor.borderHairline }
                Column {
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: detailColumn.detail.particulars || []
                        Row {
                            required property var modelData
                            spacing: 6
                            PelSymbol { width: 16; name: modelData.symbol; pointSize: 11; color: PelColor.textSecondary }
                            Text { text: modelData.label + ":"; textFormat: Text.PlainText; font.pixelSize: PelFont.caption.pixelSize; font.weight: Font.Medium; color: PelColor.textSecondary }
                            Text { text: modelData.value; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                        }
                    }
                }
            }
        }
        PelButton {
            objectName: "memory-detail-done"
            anchors.right: parent.right; anchors.bottom: parent.bottom; anchors.margins: PelSpace.m
            text: "Done"
            onClicked: root.screen.closeDetail()
        }
    }
}
