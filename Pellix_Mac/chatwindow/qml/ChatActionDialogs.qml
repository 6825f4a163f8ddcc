import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ChatViews
import Pellix.ChatWindow

// The confirmations and the edit sheet that the message rows and the More menu open.
Item {
    id: root
    required property var screen

    // Remember This while memory is off for the chat.
    Dialog {
        objectName: "remember-ask-first"
        anchors.centerIn: parent
        width: 520
        padding: 16
        modal: true
        visible: root.screen.rowActions.rememberBlockedMessageId !== ""
        title: "Memory is off for this chat"
        onClosed: root.screen.rowActions.clearRememberBlocked()
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Remember This saves nothing while memory is off. You can save just this answer, or turn memory on for the whole chat."
                font: PelFont.body
                color: PelColor.textPrimary
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                PelButton { role: "secondary"; text: "Cancel"; onClicked: root.screen.rowActions.clearRememberBlocked() }
                PelButton {
                    objectName: "remember-allow-once"
                    role: "secondary"
                    text: "Allow once"
                    onClicked: {
                        const id = root.screen.rowActions.rememberBlockedMessageId
                        root.screen.rowActions.clearRememberBlocked()
                        root.screen.rowActions.rememberMessage(id, true)
                    }
                }
                PelButton {
                    objectName: "remember-turn-on"
                    text: "Turn memory on for this chat"
                    onClicked: {
                        const id = root.screen.rowActions.rememberBlockedMessageId
                        root.screen.rowActions.clearRememberBlocked()
                        root.screen.rowActions.turnMemoryOnAndRemember(id)
                    }
                }
            }
        }
    }

    // Deleting the memories saved from this chat.
    Dialog {
        objectName: "delete-chat-memories"
        anchors.centerIn: parent
        width: 520
        padding: 16
        modal: true
        visible: root.screen.toolbar.confirmDeleteChatMemories
        header: PelDialogTitle { text: root.screen.toolbar.deleteConfirmTitle }
        onClosed: root.screen.toolbar.confirmDeleteChatMemories = false
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: root.screen.toolbar.deleteConfirmMessage
                textFormat: Text.PlainText
                font: PelFont.body
                color: PelColor.textPrimary
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                PelButton { role: "secondary"; text: "Cancel"; onClicked: root.screen.toolbar.confirmDeleteChatMemories = false }
                PelButton {
                    objectName: "delete-chat-memories-confirm"
                    role: "destructive"
                    text: "Delete"
                    onClicked: {
                        root.screen.toolbar.confirmDeleteChatMemories = false
                        root.screen.toolbar.deleteChatMemories()
                    }
                }
            }
        }
    }

    // A deletion the store refused: the memories stay, and the person is told so.
    Dialog {
        objectName: "delete-chat-memories-failed"
        anchors.centerIn: parent
        width: 520
        padding: 16
        modal: true
        visible: root.screen.toolbar.deleteMemoriesError.length > 0
        onClosed: root.screen.toolbar.dismissDeleteMemoriesError()
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: root.screen.toolbar.deleteMemoriesError
                textFormat: Text.PlainText
                font: PelFont.body
                color: PelColor.textPrimary
            }
            PelButton {
                Layout.alignment: Qt.AlignRight
                objectName: "delete-chat-memories-failed-ok"
                text: "OK"
                onClicked: root.screen.toolbar.dismissDeleteMemoriesError()
            }
        }
    }

    Popup {
        objectName: "edit-message-popup"
        anchors.centerIn: parent
        modal: true
        padding: 0
        visible: root.screen.rowActions.editSheet !== null
        onClosed: if (root.screen.rowActions.editSheet) root.screen.rowActions.editSheet.cancel()
        contentItem: Loader {
            active: root.screen.rowActions.editSheet !== null
            sourceComponent: EditMessageSheetView { sheet: root.screen.rowActions.editSheet }
        }
    }
}
