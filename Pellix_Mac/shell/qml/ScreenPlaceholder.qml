import QtQuick
import Pel

// A column whose screen is not part of this build, or the routing's own placeholder.
Item {
    id: root
    property string title
    property string systemImage
    property var message
    PelEmptyState {
        anchors.centerIn: parent
        width: parent.width
        systemImage: root.systemImage
        title: root.title
        message: root.message
    }
}
