import QtQuick
import Pel

// The capsule shown while computer use is active; Stop fires the kill switch.
Item {
    id: root
    required property QtObject controller
    objectName: "computer-use-indicator"
    implicitWidth: row.implicitWidth + 24
    implicitHeight: Math.max(row.implicitHeight + 14, 34)
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: PelColor.surfaceElevated
        border.width: 1
        border.color: Qt.rgba(1, 0, 0, 0.6)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        Rectangle { width: 9; height: 9; radius: 4.5; color: "red"; anchors.verticalCenter: parent.verticalCenter }
        Text {
            text: qsTr("Computer Use is active")
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: PelColor.textPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            visible: text !== ""
            text: root.controller.stopHint
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: PelColor.textSecondary
            anchors.verticalCenter: parent.verticalCenter
        }
        PelButton {
            objectName: "computer-use-stop"
            text: qsTr("Stop")
            role: "destructive"
            focusPolicy: Qt.NoFocus
            anchors.verticalCenter: parent.verticalCenter
            onClicked: root.controller.stop()
        }
    }
}
