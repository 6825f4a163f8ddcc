import QtQuick
Item { objectName: "send-button"; Accessible.name: qsTr("Send") }
