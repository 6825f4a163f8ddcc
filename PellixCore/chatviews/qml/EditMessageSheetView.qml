import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ChatViews

// Edits a sent message before it is sent again.
Rectangle {
    id: root
    required property EditMessageSheet sheet
    objectName: "edit-message-sheet"
    color: PelColor.surfaceCanvas
    implicitWidth: 460
    implicitHeight: 300

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        RowLayout {
            Layout.fillWidth: true
            PelButton { role: "secondary"; text: qsTr("Cancel"); onClicked: root.sheet.cancel() }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Edit message")
                font.family: PelFont.headline.family
                font.pointSize: PelFont.headline.pointSize
                font.weight: Font.DemiBold
                color: PelColor.textPrimary
            }
            PelButton {
                objectName: "edit-message-send"
                role: "primary"
                text: qsTr("Send")
                enabled: root.sheet.canSend
                onClicked: root.sheet.send()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 12
            color: Qt.alpha(PelColor.textPrimary, 0.05)
            TextArea {
                PelWheelRelay {}
                objectName: "edit-message-field"
                anchors.fill: parent
                padding: 8
                text: root.sheet.text
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font: PelFont.body
                color: PelColor.textPrimary
                background: null
                Accessible.name: qsTr("Message text")
                onTextChanged: root.sheet.text = text
            }
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Sending replaces this message and what came after it. The old version stays available with the 1/2 switcher.")
            font: PelFont.caption
            color: PelColor.textSecondary
            wrapMode: Text.Wrap
        }
    }
}
