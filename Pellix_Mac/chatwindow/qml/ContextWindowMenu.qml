import QtQuick
import QtQuick.Controls
import Pel

// The context-window sizes the chat can use, the current one checked, and a way back to the default.
Menu {
    id: menu
    required property var screen
    objectName: "context-window-menu"
    MenuItem { text: "Context Window"; enabled: false }
    Repeater {
        model: menu.screen.contextWindowMenu
        MenuItem {
            required property var modelData
            text: modelData.label + (modelData.isCurrent ? "  \u2713" : "")
            contentItem: PelControlText {}
            enabled: !modelData.isCurrent
            onTriggered: menu.screen.setContextWindow(modelData.tokens, modelData.isDefault)
        }
    }
    MenuSeparator { visible: menu.screen.isContextOverridden }
    MenuItem {
        visible: menu.screen.isContextOverridden
        height: visible ? implicitHeight : 0
        text: menu.screen.resetContextWindowText
        contentItem: PelControlText {}
        onTriggered: menu.screen.resetContextWindow()
    }
}
