import QtQuick
import QtQuick.Layouts

// A PlusBanner as a row of a list: no background or separators, inset 4 above and below only.
Item {
    default property alias content: holder.data
    Layout.fillWidth: true
    implicitWidth: holder.implicitWidth
    implicitHeight: holder.implicitHeight + 8
    Column {
        id: holder
        y: 4
        width: parent.width
    }
}
