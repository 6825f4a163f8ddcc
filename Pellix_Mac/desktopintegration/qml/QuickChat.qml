import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.LockViews

// The quick chat: the conversation, the question field and the footer, 320 points wide.
Rectangle {
    id: root
    palette: PelControls.palette
    property QtObject chat
    property QtObject lock: null
    objectName: "quick-chat"
    width: 320
    // Locked, the lock screen needs room of its own: the chat's rows are hidden then.
    implicitHeight: Math.max(column.implicitHeight, root.lock && root.lock.isLocked ? 360 : 0)
    color: PelColor.surfaceCanvas

    AppLockGate {
        anchors.fill: parent
        lock: root.lock
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 220
                Text {
                    visible: !root.chat.hasThread
                    objectName: "quick-chat-empty"
                    anchors.centerIn: parent
                    text: "No conversations yet — open Pellix to start one."
                    font: PelFont.caption
                    color: PelColor.textSecondary
                }
                ListView {
                    id: list
                    objectName: "quick-chat-messages"
                    visible: root.chat.hasThread
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8
                    clip: true
                    model: root.chat.messages
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                    onCountChanged: positionViewAtEnd()
                    delegate: Item {
                        required property var modelData
                        width: ListView.view.width
                        height: bubble.height
                        Rectangle {
                            id: bubble
                            anchors.right: modelData.isUser ? parent.right : undefined
                            anchors.left: modelData.isUser ? undefined : parent.left
                            width: Math.min(parent.width, body.implicitWidth + 12)
                            height: body.implicitHeight + 12
                            radius: 8
                            color: modelData.isUser ? Qt.rgba(PelColor.accentFill.r, PelColor.accentFill.g, PelColor.accentFill.b, 0.15)
                                                    : Qt.rgba(0.5, 0.5, 0.5, 0.1)
                            Text {
                                id: body
                                x: 6; y: 6
                                width: Math.min(implicitWidth, list.width - 12)
                                wrapMode: Text.Wrap
                                text: modelData.content
                                textFormat: Text.PlainText
                                font: PelFont.caption
                                color: PelColor.textPrimary
                            }
                        }
                    }
                }
            }
            Text {
                visible: root.chat.errorMessage.length > 0
                objectName: "quick-chat-error"
                Layout.fillWidth: true
                leftPadding: 8; rightPadding: 8
                wrapMode: Text.Wrap
                text: root.chat.errorMessage
                textFormat: Text.PlainText
                font: PelFont.caption
                color: PelColor.statusDanger
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: PelColor.borderHairline }
            ComboBox {
                visible: root.chat.knowledgeBaseChoices.length > 0
                objectName: "quick-chat-ask-about"
                Layout.fillWidth: true
                Layout.leftMargin: 8; Layout.rightMargin: 8; Layout.topMargin: 4
                model: root.chat.knowledgeBaseChoices
                textRole: "name"
                valueRole: "id"
                displayText: "Ask about: " + currentText
                Component.onCompleted: currentIndex = Math.max(0, indexOfValue(root.chat.groundingKBId))
                onActivated: root.chat.groundingKBId = currentValue
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 8
                TextField {
                    background: PelFieldBackground {}
                    id: field
                    objectName: "quick-chat-field"
                    Layout.fillWidth: true
                    PelPlaceholderText { text: root.chat.placeholder }
                    enabled: !root.chat.isSending
                    text: root.chat.draft
                    onTextEdited: root.chat.draft = text
                    onAccepted: root.chat.send()
                    focus: true
                }
                PelIconButton {
                    objectName: "quick-chat-send"
                    systemImage: root.chat.isSending ? "hourglass" : "arrow.up.circle.fill"
                    label: "Send"
                    enabled: root.chat.canSend
                    onClicked: root.chat.send()
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: PelColor.borderHairline }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 8
                spacing: 12
                PelTextButton { text: "New Chat"; onClicked: root.chat.newChat() }
                PelTextButton { text: "Open"; onClicked: root.chat.openPellix() }
                Item { Layout.fillWidth: true }
                PelTextButton { visible: root.chat.hasUpdates; text: "Updates…"; onClicked: root.chat.checkForUpdates() }
                PelTextButton { text: "Quit"; onClicked: root.chat.quit() }
            }
        }
        Shortcut { sequence: "Ctrl+Shift+N"; onActivated: root.chat.newChat() }
        Shortcut { sequence: "Ctrl+Q"; onActivated: root.chat.quit() }
    }
}
