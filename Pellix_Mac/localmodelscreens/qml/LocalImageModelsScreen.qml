import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// The local image models screen: header, storage, the models ready to use, the weight chips
// and the catalogue.
Rectangle {
    id: root
    objectName: "local-image-models-screen"
    property QtObject screen
    color: PelColor.surfaceCanvas
    // The menus and fields take the tokens' colours, light and dark.
    palette: PelControls.palette

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        ColumnLayout {
            width: scroll.availableWidth - 2 * PelSpace.l
            x: PelSpace.l
            spacing: 24

            Item { implicitHeight: PelSpace.s }
            RowLayout {
                spacing: PelSpace.m
                Layout.fillWidth: true
                PelSymbol { name: "photo.badge.arrow.down.fill"; pointSize: 22; color: PelColor.chart4 }
                Column {
                    spacing: 2
                    Layout.fillWidth: true
                    Text { text: "On-Device Image Generation"; font.pixelSize: AppFont.title.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                    Text {
                        width: parent.width
                        text: "Download a Stable Diffusion model to generate images privately, no internet needed"
                        font: AppFont.callout; color: PelColor.textSecondary; textFormat: Text.PlainText; wrapMode: Text.Wrap
                    }
                }
            }

            StorageSummary {
                Layout.fillWidth: true
                diskUsage: root.screen ? root.screen.diskUsage : ""
                summaryText: root.screen ? root.screen.summaryText : ""
            }

            ColumnLayout {
                objectName: "ready-to-use"
                visible: root.screen && root.screen.downloadedCount > 0
                spacing: 12
                Layout.fillWidth: true
                Row {
                    spacing: 6
                    PelSymbol { name: "checkmark.circle.fill"; pointSize: 15; color: PelColor.statusSuccess }
                    Text { text: "Ready to Use"; font: AppFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
                }
                Repeater {
                    model: root.screen ? root.screen.ready : null
                    delegate: Rectangle {
                        id: readyRow
                        required property var model
                        objectName: "ready-" + model.id
                        Layout.fillWidth: true
                        implicitHeight: readyLayout.implicitHeight + 24
                        radius: 14
                        color: PelColor.surfaceContent
                        border.width: 1
                        border.color: PelColor.borderHairline
                        RowLayout {
                            id: readyLayout
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 12
                            Rectangle {
                                width: 40; height: 40; radius: 10
                                color: Qt.alpha(readyRow.model.tint, 0.12)
                                PelSymbol { anchors.centerIn: parent; name: readyRow.model.symbol; pointSize: 18; color: readyRow.model.tint }
                            }
                            Column {
                                spacing: 2
                                Layout.fillWidth: true
                                Text { text: readyRow.model.name; font.pixelSize: AppFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                Row {
                                    spacing: 6
                                    Rectangle {
                                        width: pill.implicitWidth + 12; height: pill.implicitHeight + 4; radius: height / 2
                                        color: Qt.alpha(PelColor.systemBlue, 0.1)
                                        Text { id: pill; anchors.centerIn: parent; text: readyRow.model.resolution; font: AppFont.caption; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                    }
                                    Text { visible: text !== ""; text: readyRow.model.sizeText; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                                }
                            }
                            Rectangle {
                                objectName: "delete-ready-" + readyRow.model.id
                                width: 32; height: 32; radius: 16
                                color: Qt.alpha(PelColor.statusDanger, 0.08)
                                Accessible.role: Accessible.Button
                                Accessible.name: "Delete"
                                PelSymbol { anchors.centerIn: parent; name: "trash"; pointSize: 13; color: PelColor.statusDanger }
                                MouseArea { anchors.fill: parent; onClicked: root.screen.remove(readyRow.model.id) }
                            }
                        }
                    }
                }
            }

            CategoryChips {
                Layout.fillWidth: true
                chips: root.screen ? root.screen.chips : []
                onChosen: (raw) => root.screen.selectCategory(raw)
            }

            ColumnLayout {
                spacing: 12
                Layout.fillWidth: true
                Text { text: "Available Models"; font: AppFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
                Repeater {
                    model: root.screen ? root.screen.catalogue : null
                    delegate: Loader {
                        id: entry
                        required property var model
                        Layout.fillWidth: true
                        Layout.topMargin: model.kind === "section" ? 8 : 0
                        sourceComponent: model.kind === "section" ? sectionTitle : card
                        Component {
                            id: sectionTitle
                            Text { text: entry.model.title; font.pixelSize: AppFont.callout.pixelSize; font.bold: true; color: entry.model.tint; textFormat: Text.PlainText }
                        }
                        Component {
                            id: card
                            ModelCard {
                                row: entry.model
                                descriptionLines: 3
                                details: [{ symbol: "square.stack.3d.up", text: entry.model.quantization },
                                          { symbol: "doc.zipper", text: entry.model.sizeText },
                                          { symbol: "memorychip", text: entry.model.ramText }]
                                onDownload: root.screen.download(entry.model.id)
                                onCancel: root.screen.cancel(entry.model.id)
                                onRemove: root.screen.remove(entry.model.id)
                            }
                        }
                    }
                }
            }
            Item { implicitHeight: PelSpace.l }
        }
    }
}
