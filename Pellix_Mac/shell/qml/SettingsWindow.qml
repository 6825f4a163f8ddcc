import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.Shell

// The settings window: categories on the left, the chosen pane on the right.
Window {
    id: root
    objectName: "settings-window"
    title: "Settings"
    width: 820
    height: 560
    color: PelColor.surfaceCanvas
    // This installation's account-tier switch: the list offers the account categories.
    property alias accountTierOn: settings.accountTierOn
    SettingsWindowViewModel { id: settings }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        SettingsList {
            host: settings
            Layout.fillHeight: true
            Layout.preferredWidth: 240
        }
        Rectangle { Layout.fillHeight: true; width: 1; color: PelColor.borderHairline }
        ScreenPlaceholder {
            Layout.fillHeight: true
            Layout.fillWidth: true
            readonly property var route: settings.detailRoute
            title: route.title
            systemImage: route.screen === "placeholder" ? route.symbol : "wrench.and.screwdriver"
            message: route.screen === "placeholder" ? route.description : "This screen is not part of this build yet."
        }
    }
}
