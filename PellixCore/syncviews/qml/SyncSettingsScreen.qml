import QtQuick
import Pel
import Pellix.Sync

// The settings' sync pane: the sync screen with its two lists, or the panel saying there is none.
Item {
    id: root
    objectName: "sync-settings-screen"
    property SyncSettingsEntries entries
    // Made once per showing; owned by this pane.
    readonly property var screen: entries ? entries.makeScreen(root) : null
    readonly property var lists: entries ? entries.makeLists(root) : null
    // "screen", "conflicts" or "notsynced".
    property string page: "screen"

    // The pane's title, as every settings pane has.
    Text {
        id: heading
        objectName: "sync-settings-title"
        x: PelSpace.xl
        y: PelSpace.xl
        width: parent.width - 2 * PelSpace.xl
        text: root.entries ? root.entries.rowTitle : "Sync"
        textFormat: Text.PlainText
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
        sourceComponent: !root.screen ? unavailable
                       : root.page === "conflicts" ? conflicts
                       : root.page === "notsynced" ? notSynced : main
    }
    Component {
        id: main
        SyncView {
            model: root.screen
            onOpenConflicts: root.page = "conflicts"
            onOpenNotSynced: root.page = "notsynced"
        }
    }
    Component {
        id: conflicts
        SyncConflictsView { model: root.lists; onBack: root.page = "screen" }
    }
    Component {
        id: notSynced
        SyncNotSyncedView { model: root.lists; onBack: root.page = "screen" }
    }
    Component {
        id: unavailable
        Rectangle {
            color: PelColor.surfaceCanvas
            PelEmptyState {
                objectName: "sync-unavailable"
                anchors.centerIn: parent
                systemImage: "arrow.triangle.2.circlepath"
                title: root.entries ? root.entries.unavailableTitle : "Sync is not available in this build"
            }
        }
    }
}
