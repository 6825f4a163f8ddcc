import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// One image tool's sheet: variant, download, mask, fill prompt and Run.
Rectangle {
    id: root
    objectName: "image-tool-sheet"
    property QtObject sheet
    implicitWidth: 480
    implicitHeight: Math.max(420, form.implicitHeight + header.implicitHeight + 40)
    color: PelColor.surfaceCanvas
    palette: PelControls.palette

    RowLayout {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
        Button { objectName: "tool-sheet-cancel"; text: "Cancel"; onClicked: root.sheet.cancel() }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.sheet ? root.sheet.title : ""
            textFormat: Text.PlainText
            font: AppFont.headline
            color: PelColor.textPrimary
        }
        Button {
            objectName: "tool-sheet-run"
            text: "Run"
            highlighted: true
            enabled: root.sheet && root.sheet.canRun
            onClicked: root.sheet.runTool()
        }
    }

    ScrollView {
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom; margins: 12 }
        contentWidth: availableWidth
        ColumnLayout {
            id: form
            width: parent.width
            spacing: 16

            ColumnLayout {
                objectName: "tool-sheet-model"
                visible: root.sheet && root.sheet.showsModelSection
                Layout.fillWidth: true
                Text { text: "Model"; textFormat: Text.PlainText; font: AppFont.caption; color: PelColor.textSecondary }
                Text { text: "Variant"; textFormat: Text.PlainText; font: AppFont.body; color: PelColor.textPrimary }
                Repeater {
                    model: root.sheet ? root.sheet.variants : []
                    delegate: Item {
                        id: variantRow
                        required property var modelData
                        readonly property bool checked: root.sheet.selectedVariantId === modelData.id
                        objectName: "variant-" + modelData.id
                        implicitWidth: variantLine.implicitWidth
                        implicitHeight: 28
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: modelData.name
                        Accessible.checked: checked
                        Row {
                            id: variantLine
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8
                            Rectangle {
                                width: 16; height: 16; radius: 8
                                anchors.verticalCenter: parent.verticalCenter
                                color: "transparent"
                                border.width: 1
                                border.color: variantRow.checked ? PelColor.accentFill : PelColor.borderInput
                                Rectangle { anchors.centerIn: parent; width: 8; height: 8; radius: 4; color: PelColor.accentFill; visible: variantRow.checked }
                            }
                            Text { text: variantRow.modelData.name; textFormat: Text.PlainText; font: AppFont.body; color: PelColor.textPrimary }
                        }
                        MouseArea { anchors.fill: parent; onClicked: root.sheet.selectedVariantId = variantRow.modelData.id }
                    }
                }
            }

            Item {
                objectName: "tool-sheet-status"
                visible: root.sheet && root.sheet.statusKind !== ""
                Layout.fillWidth: true
                implicitHeight: status.implicitHeight
                ColumnLayout {
                    id: status
                    width: parent.width
                    spacing: 4
                    readonly property string kind: root.sheet ? root.sheet.statusKind : ""
                    Button {
                        objectName: "tool-sheet-download"
                        visible: status.kind === "download"
                        contentItem: Text { text: root.sheet ? root.sheet.statusText : ""; textFormat: Text.PlainText; font: AppFont.body; color: PelColor.textLink }
                        onClicked: root.sheet.download()
                    }
                    ProgressBar {
                        visible: status.kind === "downloading"
                        Layout.fillWidth: true
                        from: 0; to: 1
                        value: root.sheet ? root.sheet.downloadProgress : 0
                    }
                    Button {
                        objectName: "tool-sheet-cancel-download"
                        visible: status.kind === "downloading"
                        text: "Cancel"
                        font: AppFont.caption
                        onClicked: root.sheet.cancelDownload()
                    }
                    Text {
                        visible: status.kind === "error"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: root.sheet ? root.sheet.statusText : ""
                        textFormat: Text.PlainText
                        font: AppFont.caption
                        color: PelColor.statusDanger
                    }
                    Button {
                        objectName: "tool-sheet-retry"
                        visible: status.kind === "error"
                        text: "Retry"
                        onClicked: root.sheet.download()
                    }
                    Row {
                        visible: status.kind === "ready"
                        spacing: 6
                        PelSymbol { name: "checkmark.circle.fill"; color: PelColor.statusSuccess }
                        Text { text: root.sheet ? root.sheet.statusText : ""; textFormat: Text.PlainText; font: AppFont.body; color: PelColor.statusSuccess }
                    }
                }
            }

            ColumnLayout {
                visible: root.sheet && root.sheet.maskDrawing !== null
                Layout.fillWidth: true
                Text { text: "Mark what to remove"; textFormat: Text.PlainText; font: AppFont.caption; color: PelColor.textSecondary }
                Loader {
                    Layout.fillWidth: true
                    active: root.sheet && root.sheet.maskDrawing !== null
                    sourceComponent: MacMaskDrawingView { model: root.sheet.maskDrawing }
                }
            }

            ColumnLayout {
                visible: root.sheet && root.sheet.hasPromptField
                Layout.fillWidth: true
                TextArea {
                    PelWheelRelay {}
                    objectName: "tool-sheet-prompt"
                    Layout.fillWidth: true
                    Layout.maximumHeight: 3 * font.pixelSize * 1.5 + topPadding + bottomPadding
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    placeholderText: "Describe what should appear (optional)"
                    text: root.sheet ? root.sheet.inpaintPrompt : ""
                    onTextChanged: if (root.sheet && text !== root.sheet.inpaintPrompt) root.sheet.inpaintPrompt = text
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.sheet ? root.sheet.promptFooter : ""
                    textFormat: Text.PlainText
                    font: AppFont.caption
                    color: PelColor.textSecondary
                }
            }

            Text {
                objectName: "tool-sheet-error"
                visible: text !== ""
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.sheet ? root.sheet.errorMessage : ""
                textFormat: Text.PlainText
                color: PelColor.statusDanger
            }
        }
    }
}
