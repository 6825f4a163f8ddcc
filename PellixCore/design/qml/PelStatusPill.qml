import QtQuick
import Pel

// A small status capsule: symbol and text on the tone's soft fill.
Rectangle {
    id: root
    property string status: "info"
    property string text
    readonly property var look: PelDesign.statusLook(status)
    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: PelColor[look.soft]
    antialiasing: true
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Row {
        id: row
        anchors.centerIn: parent
        spacing: PelSpace.xs
        PelSymbol {
            name: root.look.symbol
            pointSize: 10
            color: PelColor[root.look.foreground]
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: root.text
            font: PelFont.styled("caption", "semibold")
            color: PelColor[root.look.foreground]
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
