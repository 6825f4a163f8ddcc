import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pel
import Pellix.Work

// Name a project and choose its folders; Create waits for a folder.
PlusForm {
    id: root
    required property WorkNewProjectSheetModel sheet
    signal done()
    objectName: "work.newProjectSheet"
    implicitHeight: Math.max(320, form.implicitHeight + 2 * PelSpace.l)
    Keys.onReturnPressed: if (root.sheet.canCreate && root.sheet.create()) root.done()

    ColumnLayout {
        id: form
        width: parent.width
        spacing: 12

        TextField {
            background: PelFieldBackground {}
            objectName: "work-project-name"
            Layout.fillWidth: true
            placeholderText: "Project name"
            text: root.sheet.name
            font: PelFont.body
            onTextEdited: root.sheet.name = text
        }
        PlusHeader { title: root.sheet.foldersTitle }
        Repeater {
            model: root.sheet.folderPaths
            delegate: Text {
                required property string modelData
                objectName: "work.newProject.folder"
                Layout.fillWidth: true
                text: modelData
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font: PelFont.callout
                color: PelColor.textPrimary
            }
        }
        PelButton {
            objectName: "work-add-folder"
            role: "secondary"
            text: root.sheet.addFolderTitle
            onClicked: picker.choose()
        }
        PlusNote {
            Layout.fillWidth: true
            text: root.sheet.foldersExplain
        }
        RowLayout {
            Layout.fillWidth: true
            PelButton {
                objectName: "work-cancel-project"
                role: "tertiary"
                text: "Cancel"
                onClicked: root.done()
            }
            Item { Layout.fillWidth: true }
            PelButton {
                objectName: "work-create-project"
                role: "primary"
                text: "Create"
                enabled: root.sheet.canCreate
                onClicked: if (root.sheet.create()) root.done()
            }
        }
    }

    // Several folders at once through the desktop portal; its own dialog, one at a time, without one.
    WorkFolderPicker {
        id: picker
        title: chooser.title
        onChosen: (folders) => root.sheet.addFolders(folders)
        onUnavailable: chooser.open()
    }
    PelFolderDialog {
        purpose: "work-projects"
        id: chooser
        title: "Choose the folders the agent may work in."
        acceptLabel: "Add"
        onAccepted: root.sheet.addFolders([selectedFolder])
    }
}
