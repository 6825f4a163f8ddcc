import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.Shell

// The settings categories; choosing one routes its pane to the detail column.
ListView {
    id: root
    // The main window or the settings window: both have the category and its list.
    required property QtObject host
    // The account tier's settings entries (the application's): its category is their section.
    property QtObject plus: null
    // A pane reached through a row of a category rather than a category of its own ("Work Mode"):
    // "" while the chosen category's own pane shows. Kept by whoever shows the pane.
    property string subpane: ""
    signal subpaneChosen(string pane)
    readonly property string chosen: subpane !== "" ? subpane : host.selectedSettingsCategory
    function choose(category) {
        host.selectedSettingsCategory = category
        subpaneChosen("")
    }
    objectName: "settings-list"
    clip: true
    model: host.settingsCategories
    spacing: 2
    delegate: Item {
        id: entry
        required property var modelData
        readonly property bool account: modelData.raw === "Pellix Plus" && root.plus !== null
        width: ListView.view.width
        height: account ? accountSection.height : 34
        Rectangle {
            visible: !entry.account
            anchors.fill: parent
            radius: PelRadius.s
            color: root.chosen === entry.modelData.raw ? PelColor.accentSoft : "transparent"
            Text {
                anchors.verticalCenter: parent.verticalCenter
                x: PelSpace.m
                text: entry.modelData.title
                textFormat: Text.PlainText
                font: PelFont.body
                color: PelColor.textPrimary
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.choose(entry.modelData.raw)
            }
        }
        // Loaded by address: the account views' module is below this one's users, not a dependency of it.
        Loader {
            id: accountSection
            width: parent.width
            Component.onCompleted: if (entry.account)
                setSource("qrc:/qt/qml/Pellix/AccountViews/qml/PlusSettingsSection.qml", { entries: root.plus })
            Binding {
                target: accountSection.item; property: "selected"; when: accountSection.item !== null
                value: root.chosen === entry.modelData.raw
            }
            Binding { target: accountSection.item; property: "syncSelected"; value: root.chosen === "Sync"; when: accountSection.item !== null }
            Binding { target: accountSection.item; property: "workSelected"; value: root.chosen === "Work Mode"; when: accountSection.item !== null }
            Connections {
                target: accountSection.item
                ignoreUnknownSignals: true
                function onOpened() { root.choose(entry.modelData.raw) }
                function onSyncOpened() { root.choose("Sync") }
                function onWorkOpened() { root.subpaneChosen("Work Mode") }
            }
        }
    }
}
