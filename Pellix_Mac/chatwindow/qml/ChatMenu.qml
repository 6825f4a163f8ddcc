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

    // Wide enough for its longest label, never wider than the window, and kept inside it.
    FontMetrics { id: labelMetrics; font: PelFont.body }
    readonly property real widestLabel: {
        let widest = 0
        for (const entry of menu.entries) widest = Math.max(widest, labelMetrics.advanceWidth(entry.label || ""))
        return widest
    }
    readonly property real windowWidth: menu.parent && menu.parent.Window.window ? menu.parent.Window.window.width : 0
    margins: PelSpace.s
    // The check mark, a symbol, the submenu mark, their spacing and the item's padding.
    width: Math.max(200, Math.min(widestLabel + 96, windowWidth > 0 ? windowWidth - 2 * PelSpace.s : widestLabel + 96))
    // Its own surface, edged so it stands apart from the window in the dark appearance too.
    background: Rectangle {
        objectName: "chat-menu-background"
        implicitWidth: 200
        implicitHeight: 40
        color: PelColor.surfaceElevated
        border.width: 1
        border.color: Qt.alpha(PelColor.textSecondary, 0.35)
        radius: PelRadius.s
    }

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
