import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pel
import Pellix.Settings

// The knowledge bases: make one, add documents to it, delete it after asking.
Rectangle {
    id: root
    required property QtObject screen
    // The watched folders' section, shown under the bases when the application has one.
    property var watchedFolders: null
    signal back()
    objectName: "knowledge-bases"
    color: PelColor.surfaceCanvas
    property string importingBase: ""
    property bool showingNew: false

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            Text { Layout.fillWidth: true; text: "Knowledge Bases"; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary }
            PelButton {
                objectName: "knowledge-new"
                role: "secondary"; text: "New"
                onClicked: root.showingNew = true
            }
        }
        Column {
            objectName: "knowledge-empty"
            Layout.fillWidth: true
            Layout.topMargin: 40
            visible: root.screen.bases.count === 0
            spacing: 12
            PelSymbol { anchors.horizontalCenter: parent.horizontalCenter; name: "books.vertical"; pointSize: 40; color: PelColor.textTertiary }
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: "No Knowledge Bases"; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textSecondary }
            Text {
                width: parent.width - 2 * PelSpace.l; x: PelSpace.l
                horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
                text: "Create a base and add documents to chat against them — fully on your device."
                textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textTertiary
            }
        }
        ListView {
            objectName: "knowledge-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.screen.bases.count > 0
            clip: true
            spacing: PelSpace.s
            model: root.screen.bases
            delegate: RowLayout {
                required property string baseId
                required property string name
                required property string details
                required property bool isWatched
                objectName: "knowledge-row-" + baseId
                x: PelSpace.m
                width: ListView.view.width - 2 * PelSpace.m
                spacing: PelSpace.s
                PelSymbol { name: isWatched ? "folder.fill" : "books.vertical.fill"; color: PelColor.accentFill }
                // Elided, so a long name or line stops short of the controls.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text { Layout.fillWidth: true; elide: Text.ElideRight; text: name; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary }
                    Text { objectName: "knowledge-details"; Layout.fillWidth: true; elide: Text.ElideRight; text: details; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                }
                Text { visible: isWatched; text: "Synced from a watched folder"; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                PelButton {
                    objectName: "knowledge-add-" + baseId
                    visible: !isWatched
                    role: "secondary"; text: "Add Documents…"
                    onClicked: { root.importingBase = baseId; importer.open() }
                }
                PelIconButton {
                    objectName: "knowledge-delete-" + baseId
                    visible: !isWatched
                    systemImage: "trash"; label: "Delete knowledge base"
                    onClicked: root.screen.askToDelete(baseId)
                }
            }
        }
        WatchedFoldersSection {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            visible: root.watchedFolders !== null
            section: root.watchedFolders
        }
    }

    // What an import is doing, then how it went.
    Rectangle {
        objectName: "knowledge-status"
        visible: root.screen.importStatus !== ""
        anchors.bottom: parent.bottom; anchors.horizontalCenter: parent.horizontalCenter; anchors.bottomMargin: PelSpace.m
        width: Math.min(statusText.implicitWidth + 16, parent.width - 2 * PelSpace.m); height: statusText.implicitHeight + 16
        radius: height / 2
        color: PelColor.surfaceElevated
        Text {
            id: statusText
            anchors.centerIn: parent
            width: parent.width - 16; elide: Text.ElideRight; horizontalAlignment: Text.AlignHCenter
            text: root.screen.importStatus; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textPrimary
        }
    }

    PelFileDialog {
        purpose: "knowledge-imports"
        id: importer
        fileMode: FileDialog.OpenFiles
        nameFilters: root.screen.documentFilters
        onAccepted: root.screen.importFiles(selectedFiles, root.importingBase)
    }

    Dialog {
        objectName: "knowledge-delete-confirmation"
        anchors.centerIn: parent
        modal: true
        visible: root.screen.confirmingDelete
        title: "Delete this knowledge base?"
        Text { width: 320; wrapMode: Text.WordWrap; textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textPrimary
               text: "The base and every document chunk embedded in it are deleted from this computer. This can't be undone." }
        footer: DialogButtonBox {
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { text: "Delete Knowledge Base"; DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole; onClicked: root.screen.deletePending() }
        }
        onRejected: root.screen.cancelDelete()
        onClosed: if (root.screen.confirmingDelete) root.screen.cancelDelete()
    }

    SheetFrame {
        objectName: "knowledge-new-sheet"
        anchors.fill: parent
        visible: root.showingNew
        cardWidth: 440; cardHeight: 320
        Column {
            x: PelSpace.l; y: PelSpace.l
            width: parent.width - 2 * PelSpace.l
            spacing: PelSpace.s
            PelSectionHeader { title: "Name" }
            TextField {
                background: PelFieldBackground {}
                objectName: "knowledge-new-name"
                width: parent.width; placeholderText: "e.g. Product Docs"
                text: root.screen.newName; onTextEdited: root.screen.newName = text
            }
            PelSectionHeader { title: "Embedding Provider"; topPadding: PelSpace.s }
            ComboBox {
                objectName: "knowledge-new-provider"
                width: parent.width
                model: root.screen.providerOptions
                currentIndex: root.screen.newProvider
                onActivated: (i) => root.screen.newProvider = i
            }
            Text { width: parent.width; wrapMode: Text.WordWrap; text: root.screen.providerHelp; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
            Text { visible: text !== ""; width: parent.width; wrapMode: Text.WordWrap; text: root.screen.cloudExplanation; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.statusWarning }
        }
        Row {
            anchors.right: parent.right; anchors.bottom: parent.bottom; anchors.margins: PelSpace.m
            spacing: PelSpace.s
            PelButton { objectName: "knowledge-new-cancel"; role: "secondary"; text: "Cancel"; onClicked: { root.screen.cancelNew(); root.showingNew = false } }
            PelButton {
                objectName: "knowledge-new-create"
                text: "Create"; enabled: root.screen.canCreate
                onClicked: { root.screen.create(); root.showingNew = false }
            }
        }
    }
}
