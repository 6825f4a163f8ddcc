import QtQuick
import QtQuick.Layouts

// A row of actions on the account screens: no background, inset 4 above and below, 16 aside.
Item {
    default property alias content: holder.data
    Layout.fillWidth: true
    implicitWidth: holder.implicitWidth + 32
    implicitHeight: holder.implicitHeight + 8
    Column {
        id: holder
        x: 16
        y: 4
        width: parent.width - 32
    }
}
