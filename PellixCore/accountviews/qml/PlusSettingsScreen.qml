import QtQuick
import Pel
import Pellix.AccountViews

// The settings' account-tier pane: the account screen, or the panel saying there is none.
Item {
    id: root
    objectName: "plus-settings-screen"
    property PlusSettingsEntries entries
    // Made once per showing; owned by this pane.
    readonly property var screen: entries ? entries.makeScreen(root) : null

    Loader {
        anchors.fill: parent
        sourceComponent: root.screen ? account : unavailable
    }
    Component {
        id: account
        PlusContentView {
            model: root.screen.content
            onAppeared: root.screen.appeared()
        }
    }
    Component {
        id: unavailable
        Rectangle {
            color: PelColor.surfaceCanvas
            PelEmptyState {
                objectName: "plus-unavailable"
                anchors.centerIn: parent
                systemImage: "sparkles"
                title: root.entries ? root.entries.unavailableTitle : ""
            }
        }
    }
}
