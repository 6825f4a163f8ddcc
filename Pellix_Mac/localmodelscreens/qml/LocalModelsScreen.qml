import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pel
import Pellix.Settings

// The local language models screen: header with the add menu, storage, the downloaded models
// with their context sizes, the category chips and the catalogue.
Rectangle {
    id: root
    objectName: "local-models-screen"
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
                PelSymbol { name: "arrow.down.circle.fill"; pointSize: 22; color: PelColor.accentFill }
                // The texts wrap beside the add button rather than run under it.
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Text { Layout.fillWidth: true; wrapMode: Text.WordWrap; text: "On-Device AI"; font.pixelSize: AppFont.title.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                    Text { Layout.fillWidth: true; wrapMode: Text.WordWrap; text: "Download models to run privately, no internet needed"; font: AppFont.callout; color: PelColor.textSecondary; textFormat: Text.PlainText }
                }
                PelIconButton {
                    id: addButton
                    objectName: "add-model-menu"
                    systemImage: "plus.circle.fill"
                    label: "Add Model"
                    onClicked: addMenu.popup(addButton, addButton.width - addMenu.width, addButton.height + 4)
                    Menu {
                        id: addMenu
                        palette: PelControls.palette
                        MenuItem { objectName: "import-from-files"; text: "Import from Files"; icon.name: "folder"; onTriggered: fileDialog.open() }
                        MenuItem { objectName: "download-via-url"; text: "Download via URL"; icon.name: "link"; onTriggered: urlSheet.visible = true }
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
                    model: root.screen ? root.screen.downloaded : null
                    delegate: Rectangle {
                        id: readyRow
                        required property var model
                        objectName: "downloaded-" + model.id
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
                                        Text { id: pill; anchors.centerIn: parent; text: readyRow.model.parameterCount; font: AppFont.caption; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                    }
                                    Text { visible: text !== ""; text: readyRow.model.sizeText; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                                }
                                Rectangle {
                                    objectName: "context-menu-" + readyRow.model.id
                                    width: ctxRow.implicitWidth + 20; height: ctxRow.implicitHeight + 10; radius: height / 2
                                    color: Qt.alpha(PelColor.systemOrange, 0.12)
                                    Accessible.role: Accessible.ButtonMenu
                                    Accessible.name: "Context Window Size"
                                    Row {
                                        id: ctxRow
                                        anchors.centerIn: parent
                                        spacing: 6
                                        PelSymbol { name: "brain.head.profile"; pointSize: 11; color: PelColor.statusWarning }
                                        Text { text: readyRow.model.contextLabel; font.pixelSize: AppFont.caption.pixelSize; font.bold: true; color: PelColor.statusWarning; textFormat: Text.PlainText }
                                        PelSymbol { name: "chevron.up.chevron.down"; pointSize: 8; color: PelColor.statusWarning }
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        onClicked: {
                                            contextMenu.modelId = readyRow.model.id
                                            contextMenu.items = root.screen.contextMenu(readyRow.model.id)
                                            contextMenu.resetTitle = root.screen.resetTitle(readyRow.model.id)
                                            contextMenu.popup(parent, 0, parent.height + 4)
                                        }
                                    }
                                }
                            }
                            Rectangle {
                                objectName: "delete-downloaded-" + readyRow.model.id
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
                            Row {
                                spacing: 6
                                Text { text: entry.model.emoji; font.family: "Noto Color Emoji"; font.pixelSize: AppFont.body.pixelSize; textFormat: Text.PlainText }
                                Text { text: entry.model.title; font.pixelSize: AppFont.callout.pixelSize; font.bold: true; color: entry.model.tint; textFormat: Text.PlainText }
                            }
                        }
                        Component {
                            id: card
                            ModelCard {
                                row: entry.model
                                removable: entry.model.isCustom
                                details: {
                                    const d = [{ symbol: "cpu", text: entry.model.parameterCount }, { symbol: "doc.zipper", text: entry.model.sizeText }]
                                    if (!entry.model.isCustom) d.push({ symbol: "memorychip", text: entry.model.ramText })
                                    return d
                                }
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

    Menu {
        id: contextMenu
        objectName: "context-window-menu"
        palette: PelControls.palette
        property string modelId
        property var items: []
        property string resetTitle
        MenuItem { text: "Context Window Size"; enabled: false }
        Instantiator {
            model: contextMenu.items
            delegate: MenuItem {
                required property var modelData
                text: modelData.label + (modelData.aboveTrained ? "  \u00B7 longer than trained" : "")
                contentItem: PelControlText {}
                checkable: true
                checked: modelData.checked
                enabled: modelData.enabled
                onTriggered: root.screen.setContextSize(contextMenu.modelId, modelData.size)
            }
            onObjectAdded: (index, object) => contextMenu.insertItem(index + 1, object)
            onObjectRemoved: (index, object) => contextMenu.removeItem(object)
        }
        MenuSeparator {}
        MenuItem { text: contextMenu.resetTitle; onTriggered: root.screen.resetContextSize(contextMenu.modelId); contentItem: PelControlText {} }
    }

    PelFileDialog {
        purpose: "model-imports"
        id: fileDialog
        title: "Import from Files"
        fileMode: FileDialog.OpenFile
        nameFilters: ["GGUF model (*.gguf)", "All files (*)"]
        onAccepted: root.screen.importFile(selectedFile.toString())
    }

    // "Add Custom GGUF Model": the typed texts stay when it is cancelled.
    SheetFrame {
        id: urlSheet
        objectName: "add-custom-model-sheet"
        anchors.fill: parent
        visible: false
        cardHeight: 330
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: PelSpace.l
            spacing: PelSpace.m
            Text { text: "Add Custom GGUF Model"; font: AppFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
            Text {
                objectName: "hub-message"
                text: root.screen ? root.screen.hubMessage : ""
                font: AppFont.callout
                color: PelColor.textSecondary
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            TextField {
                background: PelFieldBackground {}
                objectName: "hub-repository"
                Layout.fillWidth: true
                placeholderText: "e.g. pellix-models/Llama-3.2-1B-Instruct-GGUF"
                text: root.screen ? root.screen.repository : ""
                onTextEdited: root.screen.repository = text
            }
            TextField {
                background: PelFieldBackground {}
                objectName: "hub-file-name"
                Layout.fillWidth: true
                placeholderText: "e.g. Llama-3.2-1B-Instruct-Q4_K_M.gguf"
                text: root.screen ? root.screen.fileName : ""
                onTextEdited: root.screen.fileName = text
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                PelButton { objectName: "hub-cancel"; role: "secondary"; text: "Cancel"; onClicked: urlSheet.visible = false }
                PelButton {
                    objectName: "hub-download"
                    text: "Download"
                    enabled: root.screen && root.screen.canDownloadFromHub
                    onClicked: { urlSheet.visible = false; root.screen.addFromHub() }
                }
            }
        }
    }

    SheetFrame {
        objectName: "import-error-alert"
        anchors.fill: parent
        visible: root.screen && root.screen.showingError
        cardHeight: 200
        cardWidth: 420
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: PelSpace.l
            spacing: PelSpace.m
            Text { text: root.screen ? root.screen.errorTitle : ""; font: AppFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
            Text {
                objectName: "import-error-message"
                text: root.screen ? root.screen.errorMessage : ""
                font: AppFont.callout
                color: PelColor.textSecondary
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                PelButton { objectName: "import-error-ok"; text: "OK"; onClicked: root.screen.dismissError() }
            }
        }
    }
}
