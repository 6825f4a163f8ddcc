import QtQuick
import QtQuick.Controls
import Pellix.ChatViews
import Pellix.ChatWindow

// The model picker over the chat, at least 460 × 540, while the screen's picker is open.
Popup {
    id: root
    required property ChatModelPicker picker
    objectName: "model-picker-popup"
    visible: picker.showingModelPicker
    anchors.centerIn: parent
    width: Math.max(460, Math.min(520, parent ? parent.width - 40 : 460))
    height: Math.max(540, Math.min(640, parent ? parent.height - 40 : 540))
    // Centred on the chat, but pushed back inside the window where the chat is narrower.
    margins: 20
    modal: true
    padding: 0
    onClosed: picker.showingModelPicker = false
    contentItem: Loader {
        active: root.picker.sheet !== null
        sourceComponent: ModelPickerSheetView { sheet: root.picker.sheet }
    }
}
