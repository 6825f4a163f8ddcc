import QtQuick
import Pel
import Pellix.Sync

// The settings row to the sync screen: nothing at all while no sync runtime is installed.
Item {
    id: root
    objectName: "sync-settings-row-holder"
    property SyncSettingsEntries entries
    // The list's chosen entry is this row's pane.
    property bool selected: false
    // Closer rows in a short list.
    property bool compact: false
    signal opened()
    readonly property bool shows: entries !== null && entries.showsRow
    visible: shows
    implicitWidth: shows ? row.implicitWidth : 0
    implicitHeight: shows ? row.implicitHeight : 0

    PelCategoryRow {
        id: row
        compact: root.compact
        objectName: "sync.settings.row"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: root.shows
        selected: root.selected
        systemImage: "arrow.triangle.2.circlepath"
        tint: PelColor.accentFill
        title: root.entries ? root.entries.rowTitle : ""
        subtitle: root.entries ? root.entries.rowSubtitle : ""
        onClicked: root.opened()
    }
}
