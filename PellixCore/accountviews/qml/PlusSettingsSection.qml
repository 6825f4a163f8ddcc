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
    // The account row was chosen.
    signal opened()
    // The sync row was chosen.
    signal syncOpened()
    // The Work row was chosen.
    signal workOpened()
    readonly property bool shows: entries !== null && entries.showsRow
    visible: shows
    height: shows ? implicitHeight : 0
    spacing: 2

    Rectangle {
        width: root.width
        height: plusRow.implicitHeight + PelSpace.xs * 2
        visible: plusRow.shows
        radius: PelRadius.s
        color: root.selected ? Qt.rgba(PelColor.accentFill.r, PelColor.accentFill.g, PelColor.accentFill.b, 0.16) : "transparent"
        PlusSettingsRow {
            id: plusRow
            x: PelSpace.xs
            y: PelSpace.xs
            width: parent.width - PelSpace.xs * 2
            entries: root.entries
            onOpened: root.opened()
        }
    }
    // Sync's row, loaded by address: it belongs to the sync screens, above this area.
    Rectangle {
        width: root.width
        height: syncRow.item && syncRow.item.shows ? syncRow.height + PelSpace.xs * 2 : 0
        visible: height > 0
        radius: PelRadius.s
        color: root.syncSelected ? Qt.rgba(PelColor.accentFill.r, PelColor.accentFill.g, PelColor.accentFill.b, 0.16) : "transparent"
        Loader {
            id: syncRow
            x: PelSpace.xs
            y: PelSpace.xs
            width: parent.width - PelSpace.xs * 2
            Component.onCompleted: if (root.entries && root.entries.sync)
                setSource("qrc:/qt/qml/Pellix/Sync/qml/SyncSettingsRow.qml", { entries: root.entries.sync })
            Connections {
                target: syncRow.item
                ignoreUnknownSignals: true
                function onOpened() { root.syncOpened() }
            }
        }
    }
    // Work mode's row, after sync's, loaded by address for the same reason.
    Rectangle {
        width: root.width
        height: workRow.item && workRow.item.shows ? workRow.height + PelSpace.xs * 2 : 0
        visible: height > 0
        radius: PelRadius.s
        color: root.workSelected ? Qt.rgba(PelColor.accentFill.r, PelColor.accentFill.g, PelColor.accentFill.b, 0.16) : "transparent"
        Loader {
            id: workRow
            x: PelSpace.xs
            y: PelSpace.xs
            width: parent.width - PelSpace.xs * 2
            Component.onCompleted: if (root.entries && root.entries.work)
                setSource("qrc:/qt/qml/Pellix/Work/qml/WorkSettingsRow.qml", { entries: root.entries.work })
            Connections {
                target: workRow.item
                ignoreUnknownSignals: true
                function onOpened() { root.workOpened() }
            }
        }
    }
}
