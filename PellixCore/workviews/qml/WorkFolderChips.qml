import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Templates as T
import Pel
import Pellix.Work

// A project's folders as chips, one to add a folder and a menu on each to remove it.
ColumnLayout {
    id: root
    required property WorkDetailModel detail
    objectName: "work.folders"
    spacing: 6

    RowLayout {
        spacing: 8
        Repeater {
            model: root.detail.folders
            delegate: Rectangle {
                id: chip
                required property var modelData
                objectName: "work-folder-chip-" + modelData.folderId
                implicitWidth: chipRow.implicitWidth + 20
                implicitHeight: chipRow.implicitHeight + 10
                radius: height / 2
                color: PelColor.surfaceInset
                border.width: 1
                border.color: PelColor.borderHairline
                Accessible.role: Accessible.StaticText
                Accessible.name: "Folder " + modelData.name
                RowLayout {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 4
                    PelSymbol { name: "folder"; color: PelColor.textPrimary; Accessible.ignored: true }
                    Text {
                        text: chip.modelData.name
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        font: PelFont.callout
                        color: PelColor.textPrimary
                    }
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: chipMenu.popup()
                }
                Menu {
                    id: chipMenu
                    MenuItem {
                        objectName: "work-remove-folder"
                        text: WorkViewText.copy.removeFolder
                        contentItem: PelControlText {}
                        onTriggered: root.detail.removeFolder(chip.modelData.folderId)
                    }
                }
            }
        }
        T.AbstractButton {
            objectName: "work-add-folder-chip"
            implicitWidth: 28
            implicitHeight: 28
            Accessible.role: Accessible.Button
            Accessible.name: WorkViewText.copy.addFolder
            PelToolTip { visible: parent.hovered; text: WorkViewText.copy.addFolder }
            contentItem: PelSymbol { name: "plus"; color: PelColor.textLink; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
            onClicked: picker.choose()
        }
    }
    PlusNote {
        Layout.fillWidth: true
        text: WorkViewText.copy.foldersExplain
    }

    WorkFolderPicker {
        id: picker
        onChosen: (folders) => { for (const folder of folders) root.detail.addFolder(folder) }
        onUnavailable: chooser.open()
    }
    PelFolderDialog {
        purpose: "work-projects"
        id: chooser
        acceptLabel: "Add"
        onAccepted: root.detail.addFolder(selectedFolder)
    }
}
