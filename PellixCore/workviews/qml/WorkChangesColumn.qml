import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pel
import Pellix.Work

// What the selected run changed, with diffs and undo; the project's runs; the run's inputs.
ColumnLayout {
    id: root
    required property WorkChangesColumnModel column
    readonly property var copy: WorkViewText.copy
    objectName: "work.changes"
    spacing: 12

    Text {
        text: root.copy.changes
        textFormat: Text.PlainText
        font: PelFont.title2
        color: PelColor.textPrimary
        Accessible.role: Accessible.Heading
    }
    Repeater {
        model: root.column.changes
        delegate: Rectangle {
            id: change
            required property var modelData
            objectName: "work-change-" + modelData.changeId
            Layout.fillWidth: true
            implicitHeight: rows.implicitHeight + 24
            radius: 14
            color: PelColor.surfaceContent
            border.width: 1
            border.color: PelColor.borderHairline
            Accessible.role: Accessible.Grouping
            ColumnLayout {
                id: rows
                anchors.fill: parent
                anchors.margins: 12
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    PelSymbol { name: change.modelData.symbol; color: PelColor.textSecondary; Accessible.ignored: true }
                    Text {
                        objectName: "work.change.label"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: change.modelData.label
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font: PelFont.styled("callout", "bold")
                        color: PelColor.textPrimary
                    }
                    Text {
                        objectName: "work.change.kind"
                        text: change.modelData.kindLine
                        textFormat: Text.PlainText
                        font: PelFont.caption
                        color: PelColor.textSecondary
                    }
                }
                PelButton {
                    objectName: "work-show-diff-" + change.modelData.changeId
                    visible: change.modelData.hasDiff
                    role: "tertiary"
                    text: change.modelData.expanded ? root.copy.hideChanges : root.copy.showChanges
                    onClicked: root.column.toggleDiff(change.modelData.changeId)
                }
                WorkDiffView {
                    objectName: "work-diff-" + change.modelData.changeId
                    visible: change.modelData.expanded && change.modelData.hasDiff
                    Layout.fillWidth: true
                    text: change.modelData.diff
                }
                Flow {
                    visible: !change.modelData.undone
                    Layout.fillWidth: true
                    spacing: 8
                    PelButton {
                        objectName: "work-undo-" + change.modelData.changeId
                        role: "secondary"
                        text: root.copy.undo
                        onClicked: root.column.undo(change.modelData.changeId)
                    }
                    PelButton {
                        objectName: "work-undo-force-" + change.modelData.changeId
                        role: "tertiary"
                        text: root.copy.restoreAnyway
                        onClicked: root.column.restoreAnyway(change.modelData.changeId)
                    }
                }
                PelButton {
                    objectName: "work-save-mine-" + change.modelData.changeId
                    visible: change.modelData.hasAside
                    role: "secondary"
                    text: root.copy.saveMine
                    onClicked: {
                        saveDialog.changeId = change.modelData.changeId
                        saveDialog.selectedFile = change.modelData.suggestedFile
                        saveDialog.open()
                    }
                }
            }
        }
    }
    Rectangle {
        objectName: "work.snapshotnote"
        visible: root.column.changes.length > 0
        Layout.fillWidth: true
        implicitHeight: noteRow.implicitHeight + 20
        radius: 10
        color: PelColor.statusSuccessSoft
        RowLayout {
            id: noteRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            PelSymbol { name: "arrow.uturn.backward.circle"; color: PelColor.textPrimary; Accessible.ignored: true }
            Text {
                Layout.fillWidth: true
                text: root.copy.snapshotNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.footnote
                color: PelColor.textPrimary
            }
        }
    }
    Text {
        objectName: "work.nochanges"
        visible: root.column.emptyText !== ""
        Layout.fillWidth: true
        text: root.column.emptyText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.body
        color: PelColor.textSecondary
    }
    Text {
        Layout.topMargin: 8
        text: root.copy.history
        textFormat: Text.PlainText
        font: PelFont.headline
        color: PelColor.textPrimary
        Accessible.role: Accessible.Heading
    }
    Text {
        objectName: "work.noruns"
        visible: root.column.history.length === 0
        text: root.copy.noRuns
        textFormat: Text.PlainText
        font: PelFont.body
        color: PelColor.textSecondary
    }
    Repeater {
        model: root.column.history
        delegate: ItemDelegate {
            id: historyRow
            required property var modelData
            objectName: "work-history-" + modelData.runId
            Layout.fillWidth: true
            padding: 8
            onClicked: root.column.selectRun(modelData.runId)
            Accessible.name: modelData.goal + ", " + modelData.statusLine
            background: Rectangle {
                radius: 10
                color: historyRow.modelData.selected ? PelColor.accentSoft : PelColor.surfaceInset
            }
            contentItem: RowLayout {
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: historyRow.modelData.goal
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font: PelFont.callout
                        color: PelColor.textPrimary
                    }
                    Text {
                        objectName: "work.history.status"
                        text: historyRow.modelData.statusLine
                        textFormat: Text.PlainText
                        font: PelFont.caption
                        color: PelColor.textSecondary
                    }
                }
                PelSymbol { name: "chevron.right"; color: PelColor.textSecondary; Accessible.ignored: true }
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: historyMenu.popup()
            }
            Menu {
                id: historyMenu
                MenuItem {
                    text: root.copy.deleteRun
                    contentItem: PelControlText {}
                    onTriggered: root.column.deleteRun(historyRow.modelData.runId)
                }
            }
        }
    }
    ColumnLayout {
        id: inputs
        objectName: "work.inputs"
        visible: root.column.showsInputs
        Layout.fillWidth: true
        spacing: 4
        property bool open: false
        ItemDelegate {
            objectName: "work-inputs-toggle"
            padding: 0
            text: (inputs.open ? "\u25BE " : "\u25B8 ") + root.copy.inputs
            contentItem: PelControlText {}
            font: PelFont.body
            background: null
            onClicked: inputs.open = !inputs.open
        }
        Repeater {
            model: inputs.open ? root.column.inputLines : []
            delegate: Text {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.caption
                color: PelColor.textSecondary
            }
        }
    }

    Dialog {
        objectName: "work-delete-run-dialog"
        anchors.centerIn: Overlay.overlay
        modal: true
        visible: root.column.confirmingDelete
        header: PelDialogTitle { text: root.copy.confirmDeleteRun }
        onRejected: root.column.cancelDelete()
        onClosed: root.column.cancelDelete()
        footer: DialogButtonBox {
            Button {
                objectName: "work-delete-run-confirm"
                text: root.copy.deleteRun
                contentItem: PelControlText {}
                onClicked: root.column.confirmDelete()
            }
            Button {
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
    }
    PelFileDialog {
        purpose: "exports"
        id: saveDialog
        property string changeId
        fileMode: FileDialog.SaveFile
        onAccepted: root.column.saveAside(changeId, selectedFile)
    }
}
