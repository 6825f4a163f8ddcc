import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.Shell

// The settings categories; choosing one routes its pane to the detail column.
ListView {
    id: root
    // The main window or the settings window: both have the category and its list.
    required property QtObject host
    objectName: "settings-list"
    clip: true
    model: host.settingsCategories
    spacing: 2
    delegate: Rectangle {
        required property var modelData
        width: ListView.view.width
        height: 34
        radius: PelRadius.s
        color: root.host.selectedSettingsCategory === modelData.raw ? PelColor.accentSoft : "transparent"
        Text {
            anchors.verticalCenter: parent.verticalCenter
            x: PelSpace.m
            text: modelData.title
            textFormat: Text.PlainText
            font: PelFont.body
            color: PelColor.textPrimary
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.host.selectedSettingsCategory = modelData.raw
        }
    }
}
