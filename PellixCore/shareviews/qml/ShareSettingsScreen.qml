import QtQuick
import QtQuick.Controls
import Pel
import Pellix.ShareViews

// The settings window's share links page: the list of links in a stack, or the panel saying
// this build has none. Follows the host: the page appears once a service is published.
Item {
    id: root
    objectName: "share.settings.screen"
    property ShareEntryPoints entries
    readonly property bool available: entries !== null && entries.available

    Loader {
        anchors.fill: parent
        sourceComponent: root.available ? stack : unavailable
    }
    Component {
        id: stack
        ShareNavigation {
            Component.onCompleted: pushManage(root.entries.makeManageScreen(this), root.entries)
        }
    }
    Component {
        id: unavailable
        Rectangle {
            color: PelColor.surfaceCanvas
            PelEmptyState {
                objectName: "share.settings.unavailable"
                anchors.centerIn: parent
                systemImage: "link"
                title: root.entries ? root.entries.unavailableTitle : ""
            }
        }
    }
}
