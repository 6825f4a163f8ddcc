import QtQuick
import QtQuick.Controls
import Pel

// A saved message's actions, as its row lists them.
Menu {
    id: menu
    required property var row
    objectName: "message-menu-" + row.messageId
    Instantiator {
        model: menu.row.info.menu || []
        delegate: MenuItem {
            required property var modelData
            objectName: "message-action-" + modelData.action
            text: modelData.label
            contentItem: PelControlText {}
            onTriggered: menu.row.screen.rowActions.trigger(modelData.action, menu.row.messageId)
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
