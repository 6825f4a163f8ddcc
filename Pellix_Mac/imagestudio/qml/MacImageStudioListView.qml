import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pel

// The image studio's history: every stored picture, newest first, with photo import, one
// deletion and the deletion of all. Choosing a row sets the window's selection.
Rectangle {
    id: root
    objectName: "image-studio-history"
    property QtObject screens
    readonly property QtObject history: screens ? screens.history : null
    color: PelColor.surfaceCanvas
    palette: PelControls.palette

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Title and toolbar.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            spacing: PelSpace.s
            Text {
                Layout.fillWidth: true
                text: "Image Studio"
                textFormat: Text.PlainText
                font: AppFont.headline
                color: PelColor.textPrimary
            }
            PelIconButton {
                objectName: "import-photo"
                systemImage: "photo.badge.plus"
                label: "Import Photo"
                enabled: root.history && !root.history.importing
                onClicked: importDialog.open()
                ToolTip.visible: hovered
                ToolTip.text: label
            }
            PelIconButton {
                objectName: "history-menu"
                visible: root.history && root.history.count > 0
                systemImage: "ellipsis.circle"
                label: "More"
                onClicked: historyMenu.popup()
                Menu {
                    id: historyMenu
                    MenuItem {
                        objectName: "delete-all-history"
                        text: "Delete All History"
                        onTriggered: deleteAllConfirm.open()
                    }
                }
            }
        }

        ListView {
            id: list
            objectName: "image-history-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focus: true
            model: root.history ? root.history.history : null
            keyNavigationEnabled: true
            // The row follows the window's selection (imports and deletions move it too).
            Component.onCompleted: currentIndex = root.history ? root.history.selectedRow : -1
            Connections {
                target: root.history
                function onChanged() { if (list.currentIndex !== root.history.selectedRow) list.currentIndex = root.history.selectedRow }
            }
            // The platform's delete command asks first: a stray key press must not lose a picture.
            Keys.onDeletePressed: if (currentIndex >= 0) deleteOneConfirm.open()
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Backspace && currentIndex >= 0) { deleteOneConfirm.open(); event.accepted = true }
            }
            onCurrentIndexChanged: if (root.history && currentIndex >= 0 && currentIndex !== root.history.selectedRow) root.history.select(currentIndex)
            delegate: ItemDelegate {
                id: row
                required property int index
                required property string prompt
                required property string age
                required property string thumbnail
                objectName: "image-history-row"
                width: ListView.view.width
                highlighted: ListView.isCurrentItem
                onClicked: { list.forceActiveFocus(); root.history.select(index) }
                background: Rectangle {
                    color: row.highlighted ? PelColor.accentSoft : (row.hovered ? PelColor.surfaceInset : "transparent")
                    radius: PelRadius.s
                }
                contentItem: RowLayout {
                    spacing: 10
                    Rectangle {
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        radius: 6
                        clip: true
                        color: Qt.rgba(0.5, 0.5, 0.5, 0.15)
                        PelSymbol {
                            anchors.centerIn: parent
                            visible: thumb.status !== Image.Ready
                            name: "photo"
                            pointSize: 15
                            color: PelColor.textSecondary
                        }
                        Image {
                            id: thumb
                            anchors.fill: parent
                            source: row.thumbnail
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: row.prompt
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: AppFont.callout
                            color: PelColor.textPrimary
                        }
                        Text {
                            text: row.age
                            textFormat: Text.PlainText
                            font: AppFont.caption
                            color: PelColor.textSecondary
                        }
                    }
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: rowMenu.popup()
                }
                Menu {
                    id: rowMenu
                    MenuItem {
                        objectName: "delete-row"
                        text: "Delete"
                        onTriggered: root.history.deleteRow(row.index)
                    }
                }
            }

            // Empty state.
            ColumnLayout {
                objectName: "image-history-empty"
                visible: list.count === 0
                anchors.top: parent.top
                anchors.topMargin: 24
                width: parent.width
                spacing: 8
                PelSymbol {
                    Layout.alignment: Qt.AlignHCenter
                    name: "photo.stack"
                    pointSize: 28
                    color: PelColor.textSecondary
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Your generated images will appear here"
                    textFormat: Text.PlainText
                    font: AppFont.callout
                    color: PelColor.textSecondary
                }
            }
        }
    }

    PelFileDialog {
        purpose: "image-imports"
        id: importDialog
        title: "Import Photo"
        fileMode: FileDialog.OpenFile
        nameFilters: root.history ? root.history.nameFilters : []
        onAccepted: root.history.importPhoto(selectedFile)
    }

    Dialog {
        id: importFailed
        objectName: "import-failed"
        anchors.centerIn: Overlay.overlay
        modal: true
        title: "Import Failed"
        visible: root.history !== null && root.history.importErrorMessage.length > 0
        standardButtons: Dialog.Ok
        onClosed: if (root.history) root.history.dismissImportError()
        Text {
            text: root.history ? root.history.importErrorMessage : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: AppFont.body
            color: PelColor.textPrimary
        }
    }

    Dialog {
        id: deleteFailed
        objectName: "delete-failed"
        anchors.centerIn: Overlay.overlay
        modal: true
        title: "Delete Failed"
        visible: root.history !== null && root.history.deleteErrorMessage.length > 0
        standardButtons: Dialog.Ok
        onClosed: if (root.history) root.history.dismissDeleteError()
        Text {
            text: root.history ? root.history.deleteErrorMessage : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: AppFont.body
            color: PelColor.textPrimary
        }
    }

    Dialog {
        id: deleteOneConfirm
        objectName: "delete-one-confirm"
        anchors.centerIn: Overlay.overlay
        modal: true
        title: "Delete this image?"
        footer: DialogButtonBox {
            Button {
                objectName: "confirm-delete-one"
                text: "Delete"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: { root.history.deleteRow(list.currentIndex); deleteOneConfirm.close() }
            }
            Button {
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: deleteOneConfirm.close()
            }
        }
    }

    Dialog {
        id: deleteAllConfirm
        objectName: "delete-all-confirm"
        anchors.centerIn: Overlay.overlay
        modal: true
        header: PelDialogTitle { text: root.history ? root.history.deleteAllTitle : "" }
        footer: DialogButtonBox {
            Button {
                objectName: "confirm-delete-all"
                text: "Delete All"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: { root.history.deleteAll(); deleteAllConfirm.close() }
            }
            Button {
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: deleteAllConfirm.close()
            }
        }
    }
}
