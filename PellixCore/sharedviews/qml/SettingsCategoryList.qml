import QtQuick
import Pel

// The settings categories as both the settings window and the main window's Settings section
// list them, one row each: the account tier's section (its account, sync and Work rows) in place
// of "Pellix Plus" and the included provider's row in place of its category, each row keeping
// its texts and badge inside the column.
// Every row is made at once (a short list), so each row's entries are there as soon as the list is.
Flickable {
    id: root
    objectName: "settings-list"
    // {raw, title, symbol} rows in the list's order
    property var categories: []
    // The category, or the pane reached through a row of one ("Work Mode"), that shows.
    property string chosen: ""
    // The account tier's settings entries and the included provider's; null without them.
    property QtObject plus: null
    property QtObject includedAI: null
    signal categoryChosen(string category)
    // A pane reached through a row of a category rather than a category of its own.
    signal subpaneChosen(string pane)
    // The width at which every row's title shows whole.
    readonly property real naturalWidth: {
        let widest = 0
        for (let i = 0; i < entries.count; ++i) {
            const entry = entries.itemAt(i)
            if (entry) widest = Math.max(widest, entry.naturalWidth)
        }
        return widest
    }
    // A short list (a window of little height) draws its rows closer, so that all of them show.
    readonly property bool compact: height < 640
    clip: true
    contentWidth: width
    contentHeight: rows.height
    boundsBehavior: Flickable.StopAtBounds
    Column {
        id: rows
        width: root.width
        spacing: root.compact ? 0 : 2
        Repeater {
            id: entries
            model: root.categories
            delegate: Item {
                id: entry
                required property var modelData
                readonly property real naturalWidth: account ? (accountSection.item ? accountSection.item.naturalWidth : 0)
                                                     : included ? includedRow.implicitWidth : plainRow.implicitWidth
                // The account category is the account features' section, which shows its own rows.
                readonly property bool account: modelData.raw === "Pellix Plus" && root.plus !== null
                // The included provider's entry is its own row, which says how it stands.
                readonly property bool included: modelData.raw === "Pellix Included" && root.includedAI !== null
                objectName: "settings-category-" + modelData.raw
                width: rows.width
                height: account ? accountSection.height : included ? includedRow.height : plainRow.height
                PelCategoryRow {
                    id: plainRow
                    visible: !entry.account && !entry.included
                    title: entry.modelData.title
                    systemImage: entry.modelData.symbol || ""
                    selected: root.chosen === entry.modelData.raw
                    compact: root.compact
                    onClicked: root.categoryChosen(entry.modelData.raw)
                }
                // Loaded by address: the account views' module is above this one.
                Loader {
                    id: accountSection
                    width: parent.width
                    Component.onCompleted: if (entry.account)
                        setSource("qrc:/qt/qml/Pellix/AccountViews/qml/PlusSettingsSection.qml", { entries: root.plus })
                    Binding { target: accountSection.item; property: "selected"; value: root.chosen === entry.modelData.raw; when: accountSection.item !== null }
                    Binding { target: accountSection.item; property: "compact"; value: root.compact; when: accountSection.item !== null }
                    Binding { target: accountSection.item; property: "syncSelected"; value: root.chosen === "Sync"; when: accountSection.item !== null }
                    Binding { target: accountSection.item; property: "workSelected"; value: root.chosen === "Work Mode"; when: accountSection.item !== null }
                    Connections {
                        target: accountSection.item
                        ignoreUnknownSignals: true
                        function onOpened() { root.categoryChosen(entry.modelData.raw) }
                        function onSyncOpened() { root.categoryChosen("Sync") }
                        function onWorkOpened() { root.subpaneChosen("Work Mode") }
                    }
                }
                Loader {
                    id: includedRow
                    width: parent.width
                    Component.onCompleted: if (entry.included)
                        setSource("qrc:/qt/qml/Pellix/IncludedAIViews/qml/IncludedAISettingsRow.qml", { entries: root.includedAI })
                    Binding { target: includedRow.item; property: "selected"; value: root.chosen === entry.modelData.raw; when: includedRow.item !== null }
                    Binding { target: includedRow.item; property: "compact"; value: root.compact; when: includedRow.item !== null }
                    Connections {
                        target: includedRow.item
                        ignoreUnknownSignals: true
                        function onOpened() { root.categoryChosen(entry.modelData.raw) }
                    }
                }
            }
        }
    }
}
