import QtQuick
import Pel
import Pellix.IncludedAIViews

// The account features' row to the included provider's page: nothing at all without it.
Item {
    id: root
    objectName: "included-settings-row-holder"
    property IncludedAISettingsEntries entries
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
        objectName: "included.settings.row"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: root.shows
        selected: root.selected
        systemImage: "sparkles"
        tint: PelColor.accentFill
        title: root.entries ? root.entries.rowTitle : ""
        subtitle: root.entries ? root.entries.rowSubtitle : ""
        onClicked: root.opened()
        ZuvIvazAzedi {}
    }
}
