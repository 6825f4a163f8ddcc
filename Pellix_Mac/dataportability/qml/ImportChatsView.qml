import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Pel
import Pellix.DataPortability

// "Import from ChatGPT or Claude": choose the export, see what it would add, import, outcome.
FreeSheet {
    id: root
    property ImportChatsViewModel model
    readonly property string phase: model ? model.phase : "pick"
    title: "Import from ChatGPT or Claude"
    busy: model ? model.busy : false
    objectName: "import.sheet"
    onCloseRequested: if (model) model.close()

    Connections {
        target: root.model
        function onPickerRequested() { picker.open() }
    }

    Column {
        visible: root.phase === "pick"
        width: parent.width
        spacing: PelSpace.m
        Text {
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: "Choose the ZIP that ChatGPT or Claude emailed you (or the conversations.json inside it). Pellix reads it on this device; nothing is uploaded. Chats are added to a folder called \"Imported from ChatGPT\" or \"Imported from Claude\" and stay separate from your own."
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PelButton { objectName: "import.choose"; text: "Choose an export file…"; onClicked: picker.open() }
        PortabilityNote { text: "ChatGPT: Settings › Data controls › Export data. Claude: Settings › Privacy › Export data. Images and attached files are not part of what is imported." }
    }

    Column {
        visible: root.phase === "scanning"
        width: parent.width
        spacing: PelSpace.m
        Row {
            spacing: PelSpace.s
            BusyIndicator { running: root.phase === "scanning"; width: 24; height: 24 }
            Text { text: "Reading the export…"; textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textPrimary; anchors.verticalCenter: parent.verticalCenter }
        }
        PelButton { objectName: "import.scanCancel"; role: "secondary"; text: "Cancel"; onClicked: root.model.cancel() }
    }

    Column {
        visible: root.phase === "preview"
        width: parent.width
        spacing: PelSpace.m
        Text {
            objectName: "import.heading"
            text: root.model ? root.model.heading : ""
            textFormat: Text.PlainText
            font.pixelSize: PelFont.subheadline.pixelSize; font.bold: true; color: PelColor.textPrimary
        }
        Text {
            objectName: "import.summary"
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: root.model ? root.model.summary : ""
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PortabilityNote { objectName: "import.skipped"; text: root.model ? root.model.skippedLine : "" }
        PelButton {
            objectName: "import.go"
            text: root.model ? root.model.importButtonTitle : ""
            enabled: root.model ? root.model.canImport : false
            onClicked: root.model.startImport()
        }
    }

    Column {
        visible: root.phase === "importing"
        width: parent.width
        spacing: PelSpace.m
        Row {
            spacing: PelSpace.s
            BusyIndicator { running: root.phase === "importing"; width: 24; height: 24 }
            Text {
                objectName: "import.count"
                text: root.model ? root.model.importingText : ""
                textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        PelButton { objectName: "import.cancel"; role: "secondary"; text: "Cancel"; onClicked: root.model.cancel() }
        PortabilityNote { text: "Chats already imported stay if you cancel. Run the import again to carry on." }
    }

    Column {
        visible: root.phase === "done"
        width: parent.width
        spacing: PelSpace.m
        PortabilityStatus { symbol: "checkmark.circle.fill"; title: "Imported"; tint: PelColor.statusSuccess }
        Text {
            objectName: "import.result"
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: root.model ? root.model.summary : ""
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PortabilityNote { objectName: "import.folder"; text: root.model ? root.model.folderLine : "" }
        PelButton { objectName: "import.done"; text: "Done"; onClicked: root.model.close() }
    }

    Column {
        visible: root.phase === "failed"
        width: parent.width
        spacing: PelSpace.m
        PortabilityStatus { symbol: "exclamationmark.triangle.fill"; title: "Nothing was imported"; tint: PelColor.statusWarning }
        Text {
            objectName: "import.error"
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: root.model ? root.model.failedMessage : ""
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PelButton { objectName: "import.another"; text: "Choose another file…"; onClicked: root.model.chooseAnother() }
    }

    PelFileDialog {
        id: picker
        objectName: "import.picker"
        purpose: "chat-imports"
        title: "Choose an export file…"
        fileMode: FileDialog.OpenFile
        nameFilters: ["ZIP archive (*.zip)", "JSON (*.json)", "All files (*)"]
        onAccepted: root.model.chooseFile(selectedFile.toString())
        onFailed: function(description) { root.model.pickerFailed(description) }
    }
}
