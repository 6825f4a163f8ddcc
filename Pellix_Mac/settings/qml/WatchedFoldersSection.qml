import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pel

// Watched folders: their rows with status, the provider for new folders, adding, the
// exclusions editor, what a scan left out, and forgetting after a confirmation.
Column {
    id: root
    property var section
    property string editingId: ""
    property string skippedId: ""
    property string forgetId: ""
    objectName: "watched-folders"
    spacing: PelSpace.s

    PelSectionHeader { title: "Watched Folders" }

    Column {
        visible: root.section.showsIntroduction
        width: parent.width
        spacing: 4
        topPadding: 4; bottomPadding: 4
        Text { text: "Ask your files"; font: PelFont.headline; color: PelColor.textPrimary }
        Text {
            width: parent.width
            text: root.section.introduction
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.caption
            color: PelColor.textSecondary
        }
    }

    Repeater {
        model: root.section.rows
        delegate: Column {
            required property var modelData
            objectName: "watched-folder-" + modelData.id
            width: root.width
            spacing: 4
            topPadding: 4; bottomPadding: 4
            RowLayout {
                width: parent.width
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text { text: modelData.name; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary }
                    Text {
                        width: parent.width
                        text: modelData.path
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: PelFont.caption
                        color: PelColor.textTertiary
                    }
                    Text {
                        objectName: "watched-folder-status"
                        width: parent.width
                        text: modelData.status
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: PelFont.caption
                        color: modelData.statusDanger ? PelColor.statusDanger : PelColor.textSecondary
                    }
                    Text {
                        visible: modelData.watchNote.length > 0
                        width: parent.width
                        text: modelData.watchNote
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: PelFont.caption
                        color: PelColor.statusWarning
                    }
                }
                BusyIndicator { visible: modelData.scanning; running: visible; implicitWidth: 16; implicitHeight: 16 }
            }
            RowLayout {
                width: parent.width
                spacing: 12
                Button {
                    text: "Re-index"; flat: true; font: PelFont.caption
                    enabled: !modelData.scanning
                    onClicked: root.section.rescan(modelData.id)
                }
                Button {
                    text: "Exclusions"; flat: true; font: PelFont.caption
                    onClicked: {
                        exclusionsText.text = root.section.exclusionsText(modelData.id)
                        root.editingId = modelData.id
                    }
                }
                Button {
                    visible: modelData.skippedLabel.length > 0
                    text: modelData.skippedLabel; flat: true; font: PelFont.caption
                    contentItem: PelControlText {}
                    onClicked: root.skippedId = modelData.id
                }
                Item { Layout.fillWidth: true }
                Button {
                    text: "Forget"; flat: true; font: PelFont.caption
                    onClicked: root.forgetId = modelData.id
                }
            }
        }
    }

    Repeater {
        model: root.section.unreadableRows
        delegate: Column {
            required property var modelData
            width: root.width
            Text { text: modelData.name; textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary }
            Text {
                width: parent.width
                text: modelData.reason
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.caption
                color: PelColor.statusDanger
            }
        }
    }

    RowLayout {
        width: parent.width
        Text { text: "Embed new folders with"; font: PelFont.body; color: PelColor.textPrimary }
        ComboBox {
            objectName: "watched-folders-provider"
            Layout.fillWidth: true
            model: root.section.providers
            textRole: "label"
            valueRole: "raw"
            Component.onCompleted: currentIndex = indexOfValue(root.section.newFolderProvider)
            onActivated: root.section.newFolderProvider = currentValue
        }
    }
    Text {
        visible: root.section.cloudExplanation.length > 0
        width: parent.width
        text: root.section.cloudExplanation
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.caption
        color: PelColor.statusWarning
    }
    PelButton {
        objectName: "watched-folders-add"
        role: "secondary"
        text: "Add Folder\u2026"
        onClicked: folderDialog.open()
    }
    Text {
        visible: root.section.addError.length > 0
        width: parent.width
        text: root.section.addError
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.caption
        color: PelColor.statusDanger
    }
    Text {
        visible: root.section.footer.length > 0
        width: parent.width
        text: root.section.footer
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.caption
        color: PelColor.textSecondary
    }

    PelFolderDialog {
        purpose: "watched-folders"
        id: folderDialog
        title: "Add a Watched Folder"
        onAccepted: root.section.addFolder(selectedFolder.toString())
    }

    Dialog {
        title: "Forget this folder?"
        modal: true
        anchors.centerIn: Overlay.overlay
        // A set width: the wrapping text's width cannot come from the dialog's own.
        width: Math.min(460, Overlay.overlay ? Overlay.overlay.width - 2 * PelSpace.l : 460)
        visible: root.forgetId.length > 0
        onClosed: root.forgetId = ""
        contentItem: Text {
            text: "The folder itself is not touched. Its knowledge base and every embedded chunk are deleted from this device."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.body
            color: PelColor.textPrimary
        }
        footer: DialogButtonBox {
            Button {
                text: "Forget Folder and Delete Its Index"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: { root.section.forget(root.forgetId); root.forgetId = "" }
            }
            Button {
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: root.forgetId = ""
            }
        }
    }

    Popup {
        modal: true
        anchors.centerIn: Overlay.overlay
        width: 460; height: 360
        visible: root.editingId.length > 0
        onClosed: root.editingId = ""
        background: Rectangle { color: PelColor.surfaceCanvas; radius: PelRadius.l }
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: PelSpace.m
            Text { text: "Exclusions"; font: PelFont.headline; color: PelColor.textPrimary }
            Text { text: "Excluded paths \u2014 one pattern per line"; font: PelFont.caption; color: PelColor.textSecondary }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 160
                TextArea {
                    PelWheelRelay {}
                    id: exclusionsText
                    font: PelFont.mono
                    Accessible.name: "Excluded path patterns, one per line"
                    background: Rectangle { color: PelColor.surfaceContent }
                }
            }
            Text {
                Layout.fillWidth: true
                text: "Matched against each file's path inside " + root.section.folderName(root.editingId)
                      + ". *.log skips every log file, Archive/** skips a whole subfolder, draft-?.md matches one character. Saving re-indexes the folder."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.caption
                color: PelColor.textSecondary
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button { text: "Cancel"; onClicked: root.editingId = "" }
                Button {
                    text: "Save"
                    highlighted: true
                    onClicked: { root.section.saveExclusions(root.editingId, exclusionsText.text); root.editingId = "" }
                }
            }
        }
    }

    Popup {
        modal: true
        anchors.centerIn: Overlay.overlay
        width: 520; height: 360
        visible: root.skippedId.length > 0
        onClosed: root.skippedId = ""
        background: Rectangle { color: PelColor.surfaceCanvas; radius: PelRadius.l }
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: PelSpace.m
            Text { text: "Not indexed"; font: PelFont.headline; color: PelColor.textPrimary }
            ListView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: root.skippedId.length > 0 ? root.section.skippedRows(root.skippedId) : []
                delegate: Column {
                    required property var modelData
                    width: ListView.view.width
                    spacing: 2
                    Text { width: parent.width; text: modelData.primary; textFormat: Text.PlainText; elide: Text.ElideMiddle; font: PelFont.body; color: PelColor.textPrimary }
                    Text {
                        visible: modelData.secondary.length > 0
                        width: parent.width
                        text: modelData.secondary
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: PelFont.caption
                        color: PelColor.textSecondary
                    }
                }
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button { text: "Done"; highlighted: true; onClicked: root.skippedId = "" }
            }
        }
    }
}
