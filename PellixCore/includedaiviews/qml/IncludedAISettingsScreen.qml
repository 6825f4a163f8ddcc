import QtQuick
import Pel
import Pellix.IncludedAIViews

// The settings' "Pellix Included" pane: the page, or the notice that this build has none.
Item {
    id: root
    objectName: "included-settings-screen"
    property IncludedAISettingsEntries entries
    // Made once per showing; owned by this pane.
    readonly property var page: entries ? entries.makePage(root) : null

    Loader {
        anchors.fill: parent
        sourceComponent: root.page ? pageView : unavailable
    }
    Component {
        id: pageView
        IncludedAISettingsView { model: root.page }
    }
    Component {
        id: unavailable
        Rectangle {
            color: PelColor.surfaceCanvas
            PelEmptyState {
                objectName: "included-unavailable"
                anchors.centerIn: parent
                systemImage: "sparkles"
                title: root.entries ? root.entries.unavailableTitle : ""
            }
        }
    }
}
