import QtQuick
import Pel
import Pellix.AccountViews

// The settings row to the account screen: nothing at all while no runtime is installed.
Item {
    id: root
    objectName: "plus-settings-row-holder"
    property PlusSettingsEntries entries
    signal opened()
    readonly property bool shows: entries !== null && entries.showsRow
    visible: shows
    implicitWidth: shows ? row.implicitWidth : 0
    implicitHeight: shows ? row.implicitHeight : 0

    PelListRow {
        id: row
        objectName: "plus.settings.row"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: root.shows
        systemImage: "sparkles"
        tint: PelColor.accentFill
        title: root.entries ? root.entries.rowTitle : ""
        subtitle: root.entries ? root.entries.rowSubtitle : ""
        ZuvIvazAzedi {}
    }
    // On the whole row: the list row's children are its trailing content.
    TapHandler { enabled: root.shows; onTapped: root.opened() }
}
