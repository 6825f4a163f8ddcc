import QtQuick
import Pel
import Pellix.AccountViews

// The settings' account-tier pane: the account screen, or the panel saying there is none.
Rectangle {
    id: root
    objectName: "plus-settings-screen"
    property PlusSettingsEntries entries
    // Made once per showing; owned by this pane.
    readonly property var screen: entries ? entries.makeScreen(root) : null

    color: PelColor.surfaceCanvas
    // The pane's title, as every settings pane has.
    Text {
        id: heading
        objectName: "plus-settings-title"
        x: PelSpace.xl
        y: PelSpace.xl
        width: parent.width - 2 * PelSpace.xl
        text: "Pellix Plus"
        elide: Text.ElideRight
        font: PelFont.title2
        color: PelColor.textPrimary
    }
    Loader {
        anchors.top: heading.bottom
        anchors.topMargin: PelSpace.s
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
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
