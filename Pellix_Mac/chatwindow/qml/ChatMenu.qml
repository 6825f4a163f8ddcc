import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// A menu over entries the chat screen builds (kind, label, symbol, enabled, checked, action, arg).
// Dividers and captions are drawn, plain items are listed but do nothing; a chosen entry is
// reported with chosen().
Menu {
    id: menu
    property var entries: []
    signal chosen(var entry)

    Instantiator {
        model: menu.entries
        delegate: MenuItem {
            id: entryItem
            required property var modelData
            readonly property string kind: modelData.kind
            objectName: "menu-" + (modelData.action !== "" ? modelData.action + (modelData.arg ? "-" + modelData.arg : "") : modelData.label)
            text: modelData.label
            enabled: modelData.enabled && kind !== "divider" && kind !== "caption" && kind !== "item"
            height: kind === "divider" ? 9 : implicitHeight
            contentItem: Item {
                implicitWidth: entryRow.implicitWidth
                implicitHeight: entryItem.kind === "divider" ? 1 : entryRow.implicitHeight
                Rectangle {
                    visible: entryItem.kind === "divider"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: PelColor.borderHairline
                }
                RowLayout {
                    id: entryRow
                    visible: entryItem.kind !== "divider"
                    width: parent.width
                    spacing: 8
                    readonly property color tone: entryItem.modelData.destructive === true ? PelColor.statusDanger
                                                : entryItem.kind === "caption" ? PelColor.textSecondary
                                                : PelColor.textPrimary
                    Text {
                        visible: entryItem.kind === "toggle"
                        text: entryItem.modelData.checked ? "\u2713" : ""
                        textFormat: Text.PlainText
                        Layout.preferredWidth: 12
                        color: entryRow.tone
                        font: PelFont.body
                    }
                    PelSymbol {
                        visible: entryItem.modelData.symbol !== ""
                        name: entryItem.modelData.symbol
                        pointSize: 11
                        color: entryRow.tone
                        opacity: entryItem.enabled || entryItem.kind === "item" ? 1 : 0.5
                    }
                    Text {
                        Layout.fillWidth: true
                        text: entryItem.modelData.label
                        textFormat: Text.PlainText
                        // Labels from servers can be long: cut at the menu's edge with an ellipsis.
                        elide: Text.ElideRight
                        font: entryItem.kind === "caption" ? PelFont.caption : PelFont.body
                        color: entryRow.tone
                        opacity: entryItem.enabled || entryItem.kind === "item" || entryItem.kind === "caption" ? 1 : 0.5
                    }
                    Text { visible: entryItem.kind === "submenu"; text: "\u203A"; font: PelFont.body; color: entryRow.tone }
                }
            }
            onTriggered: menu.chosen(modelData)
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
