import QtQuick
import QtQuick.Controls
import Pellix.ChatViews

// The chat's settings over the screen while they are shown.
Popup {
    required property var screen
    objectName: "chat-settings-sheet"
    visible: screen.showingChatSettings
    anchors.centerIn: parent
    modal: true
    padding: 0
    onClosed: screen.showingChatSettings = false
    contentItem: ChatControlsSheet {
        controls: screen.chatControls
        onDone: screen.showingChatSettings = false
    }
}
