import QtQuick
import QtQuick.Controls
import Pel
import Pellix.Work

// The settings' Work pane: the list of runs other computers share, with a run's page pushed
// over it and a back button to return.
Item {
    id: root
    objectName: "work-settings-screen"
    property WorkSettingsEntries entries
    // Made once per showing; owned by this pane.
    readonly property var list: entries ? entries.makeList(root) : null

    StackView {
        id: stack
        objectName: "work-stack"
        anchors.fill: parent
        initialItem: root.list ? listPage : unavailable
    }
    Component {
        id: listPage
        WorkPhoneView {
            model: root.list
            onOpenRun: (runId) => stack.push(runPage, { runId: runId })
        }
    }
    Component {
        id: runPage
        WorkPhoneRunView {
            list: root.list
            onBack: stack.pop()
        }
    }
    Component {
        id: unavailable
        Rectangle {
            color: PelColor.surfaceCanvas
            PelEmptyState {
                objectName: "work.hidden"
                anchors.centerIn: parent
                systemImage: "folder.badge.gearshape"
                title: "Work Mode"
            }
        }
    }
}
