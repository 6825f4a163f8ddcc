import QtQuick
import QtQuick.Controls
import Pellix.Voice

// The voice conversation over the window while the screen has one.
Popup {
    required property var screen
    objectName: "voice-mode-popup"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.NoAutoClose
    visible: screen.voiceScreen !== null
    padding: 0
    contentItem: Loader {
        active: screen.voiceScreen !== null
        sourceComponent: VoiceModeScreen { model: screen.voiceScreen }
    }
}
