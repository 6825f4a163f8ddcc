import QtQuick
import Pel

// An honest placeholder for a category whose screen this build does not have.
Item {
    property string title
    property string message
    objectName: "settings-empty-pane"
    PelEmptyState {
        anchors.centerIn: parent
        width: parent.width
        systemImage: "gearshape"
        title: parent.title
        message: parent.message
    }
}
