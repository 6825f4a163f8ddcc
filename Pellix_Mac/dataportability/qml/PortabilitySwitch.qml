import QtQuick
import QtQuick.Controls
import Pel

// A row with its title on the left and the switch on the right.
Item {
    id: root
    property string title
    property alias checked: toggle.checked
    signal toggled(bool on)
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(label.implicitHeight, toggle.implicitHeight)
    Accessible.name: title
    Text {
        id: label
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - toggle.width - PelSpace.m
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font: PelFont.callout
        color: PelColor.textPrimary
    }
    PelSwitch {
        id: toggle
        objectName: root.objectName + ".switch"
        anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
        onToggled: root.toggled(checked)
    }
}
