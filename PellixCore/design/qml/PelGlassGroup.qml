import QtQuick

// Groups glass surfaces; without system glass there is nothing to merge, so the content
// lays out exactly as it would alone and the spacing is unused.
Item {
    id: root
    property real spacing: 0
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        anchors.fill: parent
    }
}
