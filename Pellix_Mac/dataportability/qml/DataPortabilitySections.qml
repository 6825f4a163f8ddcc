import QtQuick
import Pel
import Pellix.DataPortability

// "Backup & import": four entries, each opening its screen as a sheet made afresh, and the help
// article under them.
Column {
    id: section
    // The DataPortabilityScreens of the root.
    property QtObject screens
    // What the sheets cover (the pane's visible part).
    property Item sheetParent: null
    property bool showBackup: false
    property bool showRestore: false
    property bool showImport: false
    property bool showObsidian: false
    objectName: "portability-section"
    spacing: PelSpace.xs

    PelSectionHeader { title: "Backup & import" }
    Repeater {
        model: [
            { title: "Back up everything…", id: "backup.open", flag: "showBackup", symbol: "internaldrive.fill" },
            { title: "Restore from a backup…", id: "restore.open", flag: "showRestore", symbol: "arrow.counterclockwise" },
            { title: "Import from ChatGPT or Claude…", id: "import.open", flag: "showImport", symbol: "arrow.down.circle" },
            { title: "Export chats as Obsidian notes…", id: "obsidian.open", flag: "showObsidian", symbol: "folder" }
        ]
        delegate: PelTextButton {
            required property var modelData
            objectName: modelData.id
            Accessible.name: modelData.title
            text: modelData.title
            symbol: modelData.symbol
            textFont: PelFont.callout
            enabled: section.screens !== null
            onClicked: section[modelData.flag] = true
        }
    }
    Text {
        objectName: "portability-footer"
        width: parent.width
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        text: section.screens ? section.screens.footer : ""
        font: PelFont.caption
        color: PelColor.textSecondary
    }

    Loader {
        parent: section.sheetParent ? section.sheetParent : section
        anchors.fill: parent
        active: section.showBackup
        sourceComponent: BackupExportView {
            Component.onCompleted: model = section.screens.makeBackupExport()
            Connections { target: model; function onDismissed() { section.showBackup = false } }
        }
    }
    Loader {
        parent: section.sheetParent ? section.sheetParent : section
        anchors.fill: parent
        active: section.showRestore
        sourceComponent: RestoreBackupView {
            Component.onCompleted: model = section.screens.makeRestore()
            Connections { target: model; function onDismissed() { section.showRestore = false } }
        }
    }
    Loader {
        parent: section.sheetParent ? section.sheetParent : section
        anchors.fill: parent
        active: section.showImport
        sourceComponent: ImportChatsView {
            Component.onCompleted: model = section.screens.makeImport()
            Connections { target: model; function onDismissed() { section.showImport = false } }
        }
    }
    Loader {
        parent: section.sheetParent ? section.sheetParent : section
        anchors.fill: parent
        active: section.showObsidian
        sourceComponent: ObsidianExportView {
            Component.onCompleted: model = section.screens.makeObsidianExport()
            Connections { target: model; function onDismissed() { section.showObsidian = false } }
        }
    }
}
