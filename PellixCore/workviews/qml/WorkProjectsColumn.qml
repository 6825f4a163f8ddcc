import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Work

// The Work projects: choose one, create one, delete one after asking; with a channel to other
// computers, the switch that shows runs there.
ColumnLayout {
    id: root
    required property WorkProjectsColumnModel column
    objectName: "work.projectsColumn"
    spacing: 12

    Text {
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.topMargin: 8
        text: root.column.title
        textFormat: Text.PlainText
        font: PelFont.headline
        color: PelColor.textPrimary
        Accessible.role: Accessible.Heading
    }
    ListView {
        id: list
        objectName: "work.projects"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: root.column.projects
        delegate: ItemDelegate {
            id: row
            required property string projectId
            required property string name
            required property string subtitle
            objectName: "work-project-" + projectId
            width: ListView.view.width
            highlighted: root.column.selectedProjectId === projectId
            onClicked: root.column.selectedProjectId = projectId
            Accessible.name: name + ", " + subtitle
            contentItem: ColumnLayout {
                spacing: 2
                Text {
                    objectName: "work.project.name"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    text: row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: PelFont.headline
                    color: PelColor.textPrimary
                }
                Text {
                    objectName: "work.project.subtitle"
                    Layout.bottomMargin: 4
                    text: row.subtitle
                    textFormat: Text.PlainText
                    font: PelFont.caption
                    color: PelColor.textSecondary
                }
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: menu.popup()
            }
            Menu {
                id: menu
                MenuItem {
                    text: root.column.deleteProjectTitle
                    contentItem: PelControlText {}
                    onTriggered: root.column.askToDelete(row.projectId)
                }
            }
        }
    }
    PelButton {
        objectName: "work-new-project"
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.minimumHeight: 28
        role: "secondary"
        fullWidth: true
        text: root.column.newProjectTitle
        onClicked: root.column.showingNew = true
    }
    Rectangle {
        objectName: "work.shareCard"
        visible: root.column.showsShareCard
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.bottomMargin: 8
        implicitHeight: share.implicitHeight + 24
        radius: 14
        color: PelColor.surfaceContent
        border.width: 1
        border.color: PelColor.borderHairline
        ColumnLayout {
            id: share
            anchors.fill: parent
            anchors.margins: 12
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                Text {
                    id: shareLabel
                    Layout.fillWidth: true
                    text: root.column.shareToggleTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.body
                    color: PelColor.textPrimary
                }
                PelSwitch {
                    objectName: "work-share-toggle"
                    Accessible.name: shareLabel.text
                    // Shows the runtime's switch, never the value asked for.
                    checked: root.column.shareOn
                    onToggled: {
                        const asked = checked
                        checked = Qt.binding(() => root.column.shareOn)
                        root.column.shareOn = asked
                    }
                }
            }
            PlusNote {
                objectName: "work.shareExplain"
                Layout.fillWidth: true
                text: root.column.shareExplain
            }
            PlusNote {
                objectName: "work.share.needssync"
                visible: root.column.shareNeedsSync
                Layout.fillWidth: true
                text: root.column.shareNeedsSyncText
                color: PelColor.statusWarning
            }
        }
    }

    Popup {
        objectName: "work-new-project-popup"
        anchors.centerIn: Overlay.overlay
        modal: true
        width: 460
        visible: root.column.showingNew
        onClosed: root.column.showingNew = false
        Loader {
            width: parent.width
            active: root.column.newProjectSheet !== null
            sourceComponent: WorkNewProjectSheet {
                sheet: root.column.newProjectSheet
                onDone: root.column.showingNew = false
            }
        }
    }

    Dialog {
        objectName: "work-delete-project-dialog"
        anchors.centerIn: Overlay.overlay
        modal: true
        visible: root.column.confirmingDelete
        header: PelDialogTitle { text: root.column.confirmDeleteTitle }
        onRejected: root.column.cancelDelete()
        onClosed: root.column.cancelDelete()
        footer: DialogButtonBox {
            Button {
                objectName: "work-delete-project-confirm"
                text: root.column.deleteProjectTitle
                contentItem: PelControlText {}
                onClicked: root.column.confirmDelete()
            }
        }
    }
}
