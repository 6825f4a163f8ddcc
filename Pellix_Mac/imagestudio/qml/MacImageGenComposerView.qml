import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pel
import Pellix.ImageStudio

// The generation composer: provider, model, source image, prompt with its advanced options,
// and the generate button, over a composer view model and its studio.
Rectangle {
    id: root
    objectName: "image-composer"
    property QtObject screens
    property QtObject composer: screens ? screens.composer : null
    readonly property QtObject studio: composer ? composer.studio : null
    color: PelColor.surfaceCanvas
    palette: PelControls.palette
    Component.onCompleted: if (composer) composer.shown()

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        ColumnLayout {
            x: PelSpace.l
            width: scroll.availableWidth - 2 * PelSpace.l
            spacing: 20

            Item { implicitHeight: PelSpace.s }

            // Provider.
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                Text { text: "Provider"; textFormat: Text.PlainText; font.pixelSize: AppFont.callout.pixelSize; font.bold: true; color: PelColor.textSecondary }
                // The chips wrap onto another line where the column is narrow, so none is cut
                // at its edge.
                Item {
                    objectName: "provider-chips"
                    Layout.fillWidth: true
                    implicitHeight: chips.implicitHeight
                    Flow {
                        id: chips
                        width: parent.width
                        spacing: 10
                        Repeater {
                            model: root.composer ? root.composer.providers : []
                            AbstractButton {
                                id: chip
                                required property var modelData
                                objectName: "provider-chip-" + modelData.id
                                checked: modelData.selected
                                onClicked: root.composer.selectProvider(modelData.id)
                                padding: 0
                                implicitWidth: chipRow.implicitWidth + 28
                                implicitHeight: chipRow.implicitHeight + 16
                                background: Rectangle {
                                    radius: height / 2
                                    color: chip.checked ? "#007AFF" : PelColor.surfaceInset
                                }
                                contentItem: Item {
                                    Row {
                                        id: chipRow
                                        anchors.centerIn: parent
                                        spacing: 6
                                        PelSymbol { name: chip.modelData.symbol; pointSize: 13; color: chip.checked ? "white" : PelColor.textPrimary; anchors.verticalCenter: parent.verticalCenter }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: chip.modelData.displayName
                                            textFormat: Text.PlainText
                                            font.pixelSize: AppFont.callout.pixelSize
                                            font.weight: Font.Medium
                                            color: chip.checked ? "white" : PelColor.textPrimary
                                        }
                                        PelSymbol {
                                            anchors.verticalCenter: parent.verticalCenter
                                            visible: !chip.modelData.isConfigured
                                            name: "exclamationmark.circle.fill"
                                            pointSize: 11
                                            color: chip.checked ? "white" : PelColor.statusWarning
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // Model.
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                Text { text: "Model"; textFormat: Text.PlainText; font.pixelSize: AppFont.callout.pixelSize; font.bold: true; color: PelColor.textSecondary }
                RowLayout {
                    visible: root.composer && root.composer.modelBlock === "loading"
                    spacing: 8
                    BusyIndicator { running: parent.visible; implicitWidth: 18; implicitHeight: 18 }
                    Text { text: "Fetching available models…"; textFormat: Text.PlainText; font: AppFont.caption; color: PelColor.textSecondary }
                }
                Rectangle {
                    objectName: "missing-key"
                    visible: root.composer && root.composer.modelBlock === "missingKey"
                    Layout.fillWidth: true
                    implicitHeight: keyRow.implicitHeight + 24
                    radius: 12
                    color: Qt.rgba(1, 0.58, 0, 0.1)
                    RowLayout {
                        id: keyRow
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 6
                        PelSymbol { name: "key.slash"; pointSize: 12; color: PelColor.statusWarning }
                        Text {
                            Layout.fillWidth: true
                            text: root.composer ? root.composer.missingKeyText : ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: AppFont.caption
                            color: PelColor.statusWarning
                        }
                    }
                }
                Button {
                    id: modelButton
                    objectName: "model-menu"
                    visible: root.composer && root.composer.modelBlock === "menu"
                    Layout.fillWidth: true
                    flat: true
                    onClicked: modelMenu.popup(modelButton, 0, modelButton.height)
                    background: Rectangle { radius: 12; color: PelColor.surfaceInset }
                    contentItem: RowLayout {
                        spacing: 8
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: root.composer ? root.composer.modelTitle : ""
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: AppFont.callout.pixelSize
                                font.weight: Font.DemiBold
                                color: PelColor.textPrimary
                            }
                            Text {
                                Layout.fillWidth: true
                                visible: text.length > 0
                                text: root.composer ? root.composer.modelSubtitle : ""
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font: AppFont.caption
                                color: PelColor.textSecondary
                            }
                        }
                        PelSymbol { name: "chevron.up.chevron.down"; pointSize: 11; color: PelColor.textSecondary }
                    }
                    Menu {
                        id: modelMenu
                        Repeater {
                            model: root.composer ? root.composer.models : []
                            MenuItem {
                                required property var modelData
                                text: modelData.name
                                contentItem: PelControlText {}
                                checkable: true
                                checked: modelData.checked
                                onTriggered: root.composer.selectModel(modelData.id)
                            }
                        }
                        MenuSeparator { visible: root.composer && root.composer.isLocal; height: visible ? implicitHeight : 0 }
                        MenuItem {
                            visible: root.composer && root.composer.isLocal
                            height: visible ? implicitHeight : 0
                            text: "Import a model…"
                            onTriggered: modelImportChoice.open()
                        }
                    }
                }
                Text {
                    visible: root.composer && root.composer.modelBlock === "none"
                    text: "No models available for this provider yet."
                    textFormat: Text.PlainText
                    font: AppFont.caption
                    color: PelColor.textSecondary
                }
            }

            // Source image.
            Rectangle {
                objectName: "source-attached"
                visible: root.composer && root.composer.sourceBlock === "attached"
                Layout.fillWidth: true
                implicitHeight: sourceColumn.implicitHeight + 24
                radius: 12
                color: PelColor.surfaceInset
                ColumnLayout {
                    id: sourceColumn
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10
                    RowLayout {
                        spacing: 12
                        StudioImage {
                            Layout.preferredWidth: 60
                            Layout.preferredHeight: 60
                            fill: true
                            image: root.composer ? root.composer.sourceImage : undefined
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text { text: "Source Image"; textFormat: Text.PlainText; font.pixelSize: AppFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary }
                            Text { text: "Generates a variation of this image"; textFormat: Text.PlainText; font: AppFont.caption; color: PelColor.textSecondary }
                        }
                        Button { text: "Remove"; flat: true; font: AppFont.caption; onClicked: root.composer.removeSource() }
                    }
                    ColumnLayout {
                        visible: root.composer && root.composer.showsStrength
                        Layout.fillWidth: true
                        spacing: 4
                        RowLayout {
                            Text { text: "Strength"; textFormat: Text.PlainText; font: AppFont.caption; color: PelColor.textSecondary; Layout.fillWidth: true }
                            Text { text: root.composer ? root.composer.strengthText : ""; textFormat: Text.PlainText; font: AppFont.caption; color: PelColor.textSecondary }
                        }
                        Slider {
                            Layout.fillWidth: true
                            from: 0.05
                            to: 0.95
                            value: root.studio ? root.studio.strength : 0.65
                            onMoved: root.studio.strength = value
                        }
                    }
                }
            }
            Button {
                objectName: "attach-image"
                visible: root.composer && root.composer.sourceBlock === "attach"
                flat: true
                icon.name: "photo.badge.plus"
                text: "Attach Image (img2img)"
                font.pixelSize: AppFont.callout.pixelSize
                font.weight: Font.Medium
                onClicked: attachDialog.open()
            }

            // Prompt.
            ColumnLayout {
                spacing: 10
                Layout.fillWidth: true
                TextArea {
                    PelWheelRelay {}
                    id: promptField
                    objectName: "prompt-field"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 3 * (font.pixelSize * 1.4) + 24
                    Layout.maximumHeight: 6 * (font.pixelSize * 1.4) + 24
                    placeholderText: "Describe the image you want…"
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    padding: 12
                    text: root.studio ? root.studio.prompt : ""
                    onTextChanged: if (root.studio && root.studio.prompt !== text) root.studio.prompt = text
                    background: Rectangle { radius: 12; color: PelColor.surfaceInset }
                }

                ColumnLayout {
                    visible: root.composer && root.composer.showsAdvanced
                    Layout.fillWidth: true
                    spacing: 12
                    Button {
                        id: advancedToggle
                        flat: true
                        checkable: true
                        text: (checked ? "▾ " : "▸ ") + "Advanced"
                        font.pixelSize: AppFont.callout.pixelSize
                        font.weight: Font.Medium
                    }
                    ColumnLayout {
                        visible: advancedToggle.checked
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        spacing: 12
                        TextArea {
                            PelWheelRelay {}
                            Layout.fillWidth: true
                            placeholderText: "Negative prompt (optional)"
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            padding: 10
                            text: root.studio ? root.studio.negativePrompt : ""
                            onTextChanged: if (root.studio && root.studio.negativePrompt !== text) root.studio.negativePrompt = text
                            background: Rectangle { radius: 10; color: PelColor.surfaceInset }
                        }
                        RowLayout {
                            visible: root.composer && root.composer.isLocal
                            spacing: 8
                            Repeater {
                                model: ["Fast", "Balanced", "Quality"]
                                Button {
                                    required property string modelData
                                    text: modelData
                                    contentItem: PelControlText {}
                                    font.pixelSize: AppFont.caption.pixelSize
                                    font.weight: Font.Medium
                                    onClicked: root.composer.applyPreset(modelData)
                                }
                            }
                        }
                        RowLayout {
                            spacing: 8
                            Text { text: root.composer ? root.composer.stepsLabel : ""; textFormat: Text.PlainText; font: AppFont.callout; color: PelColor.textPrimary }
                            SpinBox {
                                from: 0
                                to: 50
                                value: root.studio ? root.studio.steps : 0
                                onValueModified: root.studio.steps = value
                            }
                        }
                        RowLayout {
                            spacing: 8
                            TextField {
                                Layout.fillWidth: true
                                placeholderText: "Seed (optional)"
                                text: root.studio ? root.studio.seed : ""
                                onTextEdited: root.studio.seed = text
                                background: Rectangle { radius: 10; color: PelColor.surfaceInset }
                            }
                            Button {
                                visible: root.studio && root.studio.seed.length > 0
                                text: "Random"
                                font: AppFont.caption
                                onClicked: root.studio.seed = ""
                            }
                        }
                    }
                }

                Text {
                    objectName: "composer-error"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: root.studio ? root.studio.errorMessage : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: AppFont.caption
                    color: PelColor.statusDanger
                }

                // The running generation's latest picture, when its provider sends one.
                Item {
                    objectName: "composer-preview"
                    readonly property bool shown: root.studio !== null && root.studio.isGenerating && !preview.empty
                    Layout.fillWidth: true
                    Layout.preferredHeight: shown ? 160 : 0
                    opacity: shown ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { NumberAnimation { duration: 200 } }
                    StudioImage {
                        id: preview
                        width: parent.width
                        height: 160
                        cornerRadius: 12
                        image: root.studio ? root.studio.previewImage : undefined
                    }
                    Rectangle {
                        anchors.centerIn: preview
                        width: preview.paintedSize.width
                        height: preview.paintedSize.height
                        radius: 12
                        color: "transparent"
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.15)
                    }
                }

                // Generate / stop.
                AbstractButton {
                    id: generateButton
                    objectName: "generate-button"
                    Layout.fillWidth: true
                    enabled: root.composer && root.composer.buttonEnabled
                    readonly property bool generating: root.studio && root.studio.isGenerating
                    onClicked: root.composer.generateOrStop()
                    scale: down ? 0.96 : 1
                    opacity: down ? 0.85 : 1
                    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                    implicitHeight: buttonContent.implicitHeight + (generateButton.generating && root.composer.determinate ? 20 : 24)
                    background: Rectangle {
                        radius: 14
                        color: generateButton.generating ? "red" : (root.composer && root.composer.canGenerate ? "#FF2D55" : Qt.rgba(0.5, 0.5, 0.5, 0.3))
                    }
                    contentItem: Item {
                        ColumnLayout {
                            id: buttonContent
                            anchors.fill: parent
                            anchors.leftMargin: 14
                            anchors.rightMargin: 14
                            spacing: 6
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                BusyIndicator {
                                    visible: generateButton.generating && !root.composer.determinate
                                    running: visible
                                    implicitWidth: 16
                                    implicitHeight: 16
                                }
                                PelSymbol {
                                    visible: !generateButton.generating
                                    name: "sparkles"
                                    pointSize: 14
                                    color: "white"
                                }
                                Text {
                                    text: !generateButton.generating ? "Generate"
                                          : (root.composer.determinate ? root.composer.progressText : "Generating… (tap to stop)")
                                    textFormat: Text.PlainText
                                    font.pixelSize: AppFont.body.pixelSize
                                    font.weight: Font.DemiBold
                                    color: "white"
                                }
                                Item { Layout.fillWidth: true }
                                PelSymbol { visible: generateButton.generating; name: "stop.circle.fill"; pointSize: 14; color: "white" }
                            }
                            ProgressBar {
                                visible: generateButton.generating && root.composer.determinate
                                Layout.fillWidth: true
                                from: 0
                                to: 1
                                value: root.studio ? root.studio.progress : 0
                            }
                        }
                    }
                }
            }
            Item { implicitHeight: PelSpace.l }
        }
    }

    PelFileDialog {
        purpose: "image-imports"
        id: attachDialog
        title: "Attach Image"
        fileMode: FileDialog.OpenFile
        nameFilters: root.composer ? root.composer.nameFilters : []
        onAccepted: root.composer.attachPhoto(selectedFile)
    }

    // The model importer takes a folder (a diffusers layout) or a file (an archive or weights).
    Menu {
        id: modelImportChoice
        MenuItem { text: "Folder…"; onTriggered: modelFolderDialog.open() }
        MenuItem { text: "File…"; onTriggered: modelFileDialog.open() }
    }
    PelFolderDialog {
        purpose: "model-imports"
        id: modelFolderDialog
        title: "Import a model"
        onAccepted: root.composer.importModel(selectedFolder)
    }
    PelFileDialog {
        purpose: "model-imports"
        id: modelFileDialog
        title: "Import a model"
        fileMode: FileDialog.OpenFile
        onAccepted: root.composer.importModel(selectedFile)
    }

    Dialog {
        objectName: "composer-import-failed"
        anchors.centerIn: Overlay.overlay
        modal: true
        title: "Import Failed"
        visible: root.composer !== null && root.composer.sourceImageImportError.length > 0
        standardButtons: Dialog.Ok
        onClosed: if (root.composer) root.composer.dismissImportError()
        Text {
            text: root.composer ? root.composer.sourceImageImportError : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: AppFont.body
            color: PelColor.textPrimary
        }
    }
}
