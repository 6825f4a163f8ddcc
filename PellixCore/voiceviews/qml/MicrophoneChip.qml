import QtQuick
import Pel

// Whether the microphone is capturing; one element for assistive technologies.
Rectangle {
    id: root
    property bool live: false
    objectName: "voice-mic-indicator"
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
    readonly property color tint: live ? PelColor.statusDanger : PelColor.textSecondary
    Accessible.role: Accessible.StaticText
    Accessible.name: live ? qsTr("Microphone on") : qsTr("Microphone off")

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Accessible.ignored: true
        PelSymbol {
            name: root.live ? "mic.fill" : "mic.slash"
            color: root.tint
            pointSize: PelFont.caption.pointSize
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "voice-mic-text"
            textFormat: Text.PlainText
            text: root.live ? qsTr("Microphone on") : qsTr("Microphone off")
            font.family: PelFont.caption.family
            font.pointSize: PelFont.caption.pointSize
            font.weight: Font.DemiBold
            color: PelColor.textPrimary
        }
    }
}
