import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Pel
import Pellix.DataPortability

// "Export as Obsidian notes": into a chosen folder, or a ZIP saved afterwards.
FreeSheet {
    id: root
    property ObsidianExportViewModel model
    readonly property string phase: model ? model.phase : "options"
    title: "Export as Obsidian notes"
    busy: model ? model.busy : false
    objectName: "obsidian.sheet"
    onCloseRequested: if (model) model.close()

    Connections {
        target: root.model
        function onChanged() { if (root.model.showZipExporter && !saveDialog.opened) saveDialog.open() }
    }

    Column {
        visible: root.phase === "options"
        width: parent.width
        spacing: PelSpace.m
        Text {
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: "Writes one Markdown note per chat, with YAML front matter (title, created, updated, model, tags), into a folder you choose, for example an Obsidian vault."
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PortabilitySwitch {
            objectName: "obsidian.attachments"
            title: "Save attachments next to the notes"
            checked: root.model ? root.model.includeAttachments : true
            onToggled: (on) => root.model.includeAttachments = on
        }
        PortabilitySwitch {
            objectName: "obsidian.reasoning"
            title: "Include model reasoning"
            checked: root.model ? root.model.includeReasoning : true
            onToggled: (on) => root.model.includeReasoning = on
        }
        // The second button goes below the first in a narrow sheet.
        Flow {
            width: parent.width
            spacing: PelSpace.s
            PelButton { objectName: "obsidian.folder"; text: "Choose a folder…"; onClicked: folderDialog.open() }
            PelButton { objectName: "obsidian.zip"; role: "secondary"; text: "Make a ZIP instead…"; onClicked: root.model.makeZip() }
        }
        PortabilityNote { text: "The notes are plain text anyone with the folder can read. API keys are never written." }
    }

    Column {
        visible: root.phase === "working"
        width: parent.width
        spacing: PelSpace.m
        Row {
            spacing: PelSpace.s
            BusyIndicator { running: root.phase === "working"; width: 24; height: 24 }
            Text {
                objectName: "obsidian.count"
                text: root.model ? root.model.workingText : ""
                textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        PelButton { objectName: "obsidian.cancel"; role: "secondary"; text: "Cancel"; onClicked: root.model.cancel() }
    }

    Column {
        visible: root.phase === "done"
        width: parent.width
        spacing: PelSpace.m
        PortabilityStatus { symbol: "checkmark.circle.fill"; title: "Exported"; tint: PelColor.statusSuccess }
        Text {
            objectName: "obsidian.result"
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: root.model ? root.model.resultText : ""
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PelTextButton {
            objectName: "obsidian.save"
            visible: root.model && root.model.zipDone
            symbol: "folder"
            text: "Save the ZIP to…"
            textFont: PelFont.callout
            onClicked: saveDialog.open()
        }
        PelButton { objectName: "obsidian.done"; text: "Done"; onClicked: root.model.close() }
    }

    Column {
        visible: root.phase === "failed"
        width: parent.width
        spacing: PelSpace.m
        PortabilityStatus { symbol: "exclamationmark.triangle.fill"; title: "Not exported"; tint: PelColor.statusWarning }
        Text {
            objectName: "obsidian.error"
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: root.model ? root.model.failedMessage : ""
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PelButton { objectName: "obsidian.retry"; text: "Try again"; onClicked: root.model.tryAgain() }
    }

    PelFolderDialog {
        id: folderDialog
        purpose: "obsidian-vaults"
        title: "Choose a folder…"
        onAccepted: root.model.chooseFolder(selectedFolder.toString())
    }
    PelFileDialog {
        id: saveDialog
        purpose: "obsidian-zips"
        title: "Save the ZIP"
        fileMode: FileDialog.SaveFile
        nameFilters: ["ZIP archive (*.zip)", "All files (*)"]
        defaultSuffix: "zip"
        selectedFile: "file:///Pellix-Obsidian-notes.zip"
        onAccepted: { root.model.saveTo(selectedFile.toString()); root.model.zipExporterClosed() }
        onRejected: root.model.zipExporterClosed()
    }
}
