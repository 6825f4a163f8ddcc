import QtQuick
import Pel
import Pellix.Work

// The account settings' Work row: how many runs wait for an answer here; nothing at all while
// the row is not offered.
Item {
    id: root
    objectName: "work-settings-row-holder"
    property WorkSettingsEntries entries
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
        objectName: "work.settings.row"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: root.shows
        selected: root.selected
        systemImage: root.entries ? root.entries.systemImage : ""
        tint: root.entries ? PelColor[root.entries.rowTint] : PelColor.accentFill
        title: root.entries ? root.entries.rowTitle : ""
        subtitle: root.entries ? root.entries.rowSubtitle : ""
        onClicked: root.opened()
    }
}
