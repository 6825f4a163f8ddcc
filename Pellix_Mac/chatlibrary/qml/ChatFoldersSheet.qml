import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Settings

// The folders with their chat counts; new, rename (asking before a merge) and delete with undo.
SheetFrame {
    id: root
    property QtObject sheet
    objectName: "folders-sheet"
    cardWidth: 460; cardHeight: 520

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: PelSpace.m
        spacing: PelSpace.s
        RowLayout {
            Layout.fillWidth: true
            Button { objectName: "folders-done"; text: "Done"; onClicked: root.sheet.done() }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Manage Folders"; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary
            }
        }
        Button {
            objectName: "folders-new"
            text: "New Folder"
            icon.name: "list-add"
            onClicked: root.sheet.showingNewFolder = true
        }
        PelSectionHeader { title: "Folders" }
        Text {
            visible: root.sheet && root.sheet.folders.count === 0
            text: "No folders yet"; textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textSecondary
        }
        ListView {
            id: list
            objectName: "folders-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.sheet ? root.sheet.folders : null
            delegate: SwipeDelegate {
                id: row
                required property string name
                required property int chatCount
                objectName: "folder-row-" + name
                width: list.width
                contentItem: RowLayout {
                    PelSymbol { name: "folder"; color: PelColor.accentFill }
                    Text { Layout.fillWidth: true; text: row.name; textFormat: Text.PlainText; elide: Text.ElideRight; font: PelFont.body; color: PelColor.textPrimary }
                    Text { text: String(row.chatCount); textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textSecondary }
                }
                swipe.right: Row {
                    anchors.right: parent.right
                    height: parent.height
                    Button { text: "Delete"; height: parent.height; onClicked: root.sheet.removeFolder(row.name) }
                    Button { text: "Rename"; height: parent.height; onClicked: { row.swipe.close(); root.sheet.startRename(row.name) } }
                }
                // A full swipe deletes, as the first action; Undo brings it back.
                swipe.onCompleted: root.sheet.removeFolder(row.name)
                TapHandler { acceptedButtons: Qt.RightButton; onTapped: menu.popup() }
                Menu {
                    id: menu
                    MenuItem { text: "Rename"; onTriggered: root.sheet.startRename(row.name) }
                    MenuItem { text: "Delete"; onTriggered: root.sheet.removeFolder(row.name) }
                }
            }
        }
        Rectangle {
            objectName: "folders-undo"
            visible: root.sheet && root.sheet.undoText !== ""
            Layout.fillWidth: true
            implicitHeight: undoRow.implicitHeight + 2 * PelSpace.s
            radius: PelRadius.m
            color: PelColor.surfaceElevated
            RowLayout {
                id: undoRow
                anchors.fill: parent; anchors.margins: PelSpace.s
                Text { Layout.fillWidth: true; text: root.sheet ? root.sheet.undoText : ""; textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textPrimary }
                Button { objectName: "folders-undo-button"; text: "Undo"; onClicked: root.sheet.undo() }
            }
        }
    }

    Dialog {
        objectName: "folders-new-alert"
        anchors.centerIn: parent
        modal: true
        title: "New Folder"
        visible: root.sheet !== null && root.sheet.showingNewFolder
        TextField {
            background: PelFieldBackground {}
            placeholderText: "Folder Name"
            text: root.sheet ? root.sheet.newFolderName : ""
            onTextChanged: if (root.sheet && text !== root.sheet.newFolderName) root.sheet.newFolderName = text
        }
        footer: DialogButtonBox {
            Button { text: "Cancel"; onClicked: root.sheet.cancelNewFolder() }
            Button { text: "Create"; enabled: root.sheet && root.sheet.canCreate; onClicked: root.sheet.create() }
        }
        onClosed: if (root.sheet && root.sheet.showingNewFolder) root.sheet.cancelNewFolder()
    }

    Dialog {
        objectName: "folders-rename-alert"
        anchors.centerIn: parent
        modal: true
        header: PelDialogTitle { text: root.sheet && root.sheet.mergeQuestion !== "" ? root.sheet.mergeQuestion : "Rename Folder" }
        visible: root.sheet !== null && root.sheet.renaming
        TextField {
            background: PelFieldBackground {}
            placeholderText: "New Name"
            text: root.sheet ? root.sheet.editFolderName : ""
            onTextChanged: if (root.sheet && text !== root.sheet.editFolderName) root.sheet.editFolderName = text
        }
        footer: DialogButtonBox {
            Button { text: "Cancel"; onClicked: root.sheet.cancelRename() }
            Button {
                text: root.sheet && root.sheet.mergeQuestion !== "" ? "Merge" : "Rename"
                enabled: root.sheet && root.sheet.canRename
                onClicked: root.sheet.mergeQuestion !== "" ? root.sheet.confirmMerge() : root.sheet.rename()
            }
        }
        onClosed: if (root.sheet && root.sheet.renaming) root.sheet.cancelRename()
    }

    // The chooser of the chats a new folder is to hold.
    SheetFrame {
        objectName: "folders-chooser"
        anchors.fill: parent
        visible: root.sheet !== null && root.sheet.choosing
        cardWidth: 420; cardHeight: 480
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: PelSpace.m
            RowLayout {
                Layout.fillWidth: true
                Button { text: "Cancel"; onClicked: root.sheet.cancelChoosing() }
                Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; text: root.sheet ? root.sheet.chooserTitle : ""; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary; elide: Text.ElideRight }
                Button { objectName: "folders-chooser-done"; text: "Done"; enabled: root.sheet && root.sheet.canFinishChoosing; onClicked: root.sheet.finishChoosing() }
            }
            ListView {
                id: chooser
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: root.sheet ? root.sheet.chooserRows : []
                delegate: ItemDelegate {
                    required property var modelData
                    width: chooser.width
                    onClicked: root.sheet.toggleChat(modelData.id)
                    contentItem: RowLayout {
                        Text { Layout.fillWidth: true; text: modelData.title; textFormat: Text.PlainText; elide: Text.ElideRight; font: PelFont.body; color: PelColor.textPrimary }
                        PelSymbol { name: modelData.checked ? "checkmark.circle.fill" : "circle"; color: modelData.checked ? PelColor.accentFill : PelColor.textTertiary }
                    }
                }
                PelEmptyState {
                    anchors.centerIn: parent
                    visible: chooser.count === 0
                    systemImage: "bubble.left.and.bubble.right"
                    title: "No Chats Yet"
                    message: root.sheet ? root.sheet.chooserEmptyMessage : ""
                }
            }
        }
    }
}
