import QtQuick
import Pel
import Pellix.AccountViews

// The account features' group in a settings list, without header or footer: the account row,
// then the rows of the other account-tier features as they come (each decides whether it
// shows). Nothing at all while no runtime is installed.
Column {
    id: root
    objectName: "plus.settings.section"
    property PlusSettingsEntries entries
    // The list's chosen entry is the account screen.
    property bool selected: false
    // The list's chosen entry is the sync screen.
    property bool syncSelected: false
    // The list's chosen entry is the Work pane.
    property bool workSelected: false
    // Closer rows in a short list.
    property bool compact: false
    // The account row was chosen.
    signal opened()
    // The sync row was chosen.
    signal syncOpened()
    // The Work row was chosen.
    signal workOpened()
    readonly property bool shows: entries !== null && entries.showsRow
    // The width at which every row's title shows whole.
    readonly property real naturalWidth: Math.max(plusRow.implicitWidth, syncRow.visible ? syncRow.implicitWidth : 0,
                                                  workRow.visible ? workRow.implicitWidth : 0)
    visible: shows
    height: shows ? implicitHeight : 0
    spacing: compact ? 0 : 2

    PlusSettingsRow {
        id: plusRow
        width: root.width
        entries: root.entries
        selected: root.selected
        compact: root.compact
        onOpened: root.opened()
    }
    // Sync's row, loaded by address: it belongs to the sync screens, above this area.
    Loader {
        id: syncRow
        width: root.width
        visible: item !== null && item.shows
        height: visible ? item.implicitHeight : 0
        Component.onCompleted: if (root.entries && root.entries.sync)
            setSource("qrc:/qt/qml/Pellix/Sync/qml/SyncSettingsRow.qml", { entries: root.entries.sync })
        Binding { target: syncRow.item; property: "selected"; value: root.syncSelected; when: syncRow.item !== null }
        Binding { target: syncRow.item; property: "compact"; value: root.compact; when: syncRow.item !== null }
        Connections {
            target: syncRow.item
            ignoreUnknownSignals: true
            function onOpened() { root.syncOpened() }
        }
    }
    // Work mode's row, after sync's, loaded by address for the same reason.
    Loader {
        id: workRow
        width: root.width
        visible: item !== null && item.shows
        height: visible ? item.implicitHeight : 0
        Component.onCompleted: if (root.entries && root.entries.work)
            setSource("qrc:/qt/qml/Pellix/Work/qml/WorkSettingsRow.qml", { entries: root.entries.work })
        Binding { target: workRow.item; property: "selected"; value: root.workSelected; when: workRow.item !== null }
        Binding { target: workRow.item; property: "compact"; value: root.compact; when: workRow.item !== null }
        Connections {
            target: workRow.item
            ignoreUnknownSignals: true
            function onOpened() { root.workOpened() }
        }
    }
}
