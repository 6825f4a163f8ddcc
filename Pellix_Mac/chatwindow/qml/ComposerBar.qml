import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// The message field and the send button on the glass panel.
Item {
    id: root
    required property var screen
    objectName: "composer"
    implicitHeight: panel.implicitHeight + 16

    Rectangle {
        id: panel
        x: 12; y: 8
        width: root.width - 24
        implicitHeight: row.implicitHeight + 20
        radius: 28
        color: PelColor.surfaceElevated
        border.width: 1
        border.color: PelColor.borderHairline
        RowLayout {
            id: row
            x: 10; y: 10
            width: parent.width - 20
            spacing: 8
            Rectangle {
                Layout.fillWidth: true
                Layout.minimumWidth: 220
                implicitHeight: field.implicitHeight
                radius: 14
                color: PelColor.surfaceInset
                border.width: 1
                border.color: PelColor.borderHairline
                TextArea {
                    id: field
                    objectName: "message-field"
                    Accessible.name: "message-field"
                    anchors.fill: parent
                    padding: 8
                    placeholderText: "Message"
                    wrapMode: TextArea.Wrap
                    background: null
                    font: PelFont.body
                    color: PelColor.textPrimary
                    // Both ways without a binding, so neither side's write cuts the other off.
                    Component.onCompleted: text = root.screen.inputText
                    onTextChanged: if (text !== root.screen.inputText) root.screen.inputText = text
                    Connections {
                        target: root.screen
                        function onInputTextChanged() { if (field.text !== root.screen.inputText) field.text = root.screen.inputText }
                    }
                    Keys.onReturnPressed: (event) => {
                        if (event.modifiers & Qt.ShiftModifier) { event.accepted = false; return }
                        root.screen.submit()
                    }
                }
            }
            Item {
                implicitWidth: 28
                implicitHeight: 28
                BusyIndicator {
                    anchors.fill: parent
                    visible: root.screen.sendShowsProgress
                    running: visible
                }
                PelIconButton {
                    id: send
                    objectName: "send-button"
                    anchors.fill: parent
                    visible: !root.screen.sendShowsProgress
                    systemImage: root.screen.sendSymbol
                    label: root.screen.sendHelp
                    enabled: root.screen.sendEnabled
                    onClicked: root.screen.sendOrStop()
                }
            }
        }
    }
    Shortcut {
        sequence: "Ctrl+Return"
        onActivated: if (root.screen.sendEnabled) root.screen.sendOrStop()
    }
}
