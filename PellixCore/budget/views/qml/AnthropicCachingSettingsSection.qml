import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Budget

// The settings section with the prompt-caching switch.
ColumnLayout {
    id: root
    required property AnthropicCachingSettingsSection section
    spacing: 6

    PelSectionHeader { title: root.section.header }
    PelSwitch {
        objectName: "anthropicPromptCachingRow"
        Layout.fillWidth: true
        text: root.section.switchLabel
        checked: root.section.useCaching
        onToggled: root.section.useCaching = checked
        Accessible.name: root.section.switchLabel
    }
    Text {
        Layout.fillWidth: true
        text: root.section.footer
        font: PelFont.caption
        color: PelColor.textSecondary
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
}
