import QtQuick
import QtQuick.Layouts
import Pel

// Appearance: the theme segments, written as they are chosen.
Item {
    id: root
    property string theme
    signal themeChosen(string value)
    objectName: "settings-general"
    Column {
        x: PelSpace.xl; y: PelSpace.xl
        spacing: PelSpace.m
        Text { text: "General"; font: PelFont.title2; color: PelColor.textPrimary }
        Text { text: "Appearance"; font: PelFont.headline; color: PelColor.textSecondary }
        Row {
            spacing: PelSpace.s
            Text { text: "Theme"; font: PelFont.body; color: PelColor.textPrimary; anchors.verticalCenter: parent.verticalCenter; rightPadding: PelSpace.m }
            Repeater {
                model: [["System", "system"], ["Light", "light"], ["Dark", "dark"]]
                delegate: PelButton {
                    required property var modelData
                    objectName: "theme-" + modelData[1]
                    text: modelData[0]
                    role: root.theme === modelData[1] ? "primary" : "secondary"
                    onClicked: root.themeChosen(modelData[1])
                }
            }
        }
    }
}
