import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ChatWindow

// One chat: header, message list (search bar under it), composer.
Rectangle {
    id: root
    required property MacChatView screen
    objectName: "chat-screen"
    color: PelColor.surfaceCanvas

    Shortcut { sequence: "Ctrl+Shift+F"; onActivated: root.screen.showSearchBar = true }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: the title, its model and the context meter.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 12
            color: PelColor.surfaceInset
            RowLayout {
                id: header
                x: 16; y: 6
                width: parent.width - 32
                spacing: 10
                Column {
                    Layout.fillWidth: true
                    Text { objectName: "chat-title"; text: root.screen.title; font: PelFont.headline; color: PelColor.textPrimary; elide: Text.ElideRight; width: parent.width }
                    Text { text: root.screen.subtitle; font: PelFont.caption; color: PelColor.textSecondary }
                }
                Text {
                    objectName: "context-meter"
                    text: root.screen.contextMeterText
                    font: PelFont.caption
                    color: root.screen.contextFraction > 0.9 ? PelColor.statusWarning : PelColor.textSecondary
                }
                PelIconButton {
                    objectName: "chat-search-button"
                    systemImage: "magnifyingglass"
                    label: "Search in chat"
                    onClicked: root.screen.showSearchBar = !root.screen.showSearchBar
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Text {
                objectName: "chat-welcome"
                visible: root.screen.showWelcome
                anchors.centerIn: parent
                text: "Start the conversation below."
                font: PelFont.body
                color: PelColor.textSecondary
            }

            ListView {
                id: list
                objectName: "message-list"
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                clip: true
                cacheBuffer: 600
                model: root.screen.messages
                ScrollBar.vertical: ScrollBar {}
                footer: Item {
                    width: list.width
                    height: speed.visible ? speed.height + 8 : 1
                    Rectangle {
                        id: speed
                        objectName: "speed-pill"
                        visible: root.screen.speedText.length > 0
                        anchors.right: parent.right
                        y: 4
                        width: speedText.implicitWidth + 16
                        height: speedText.implicitHeight + 8
                        radius: height / 2
                        color: PelColor.surfaceInset
                        Text { id: speedText; anchors.centerIn: parent; text: root.screen.speedText; font: PelFont.caption; color: PelColor.textSecondary }
                    }
                }
                delegate: Loader {
                    id: row
                    required property int index
                    required property string messageId
                    required property bool isUser
                    required property string content
                    required property string thinkingContent
                    required property bool isStreaming
                    required property bool isThinking
                    required property string retryNotice
                    width: ListView.view.width
                    sourceComponent: isStreaming ? streamingRow : savedRow
                    Component {
                        id: streamingRow
                        StreamingMessageRow {
                            width: row.width
                            screen: root.screen
                            content: row.content
                            thinkingContent: row.thinkingContent
                            isThinking: row.isThinking
                            retryNotice: row.retryNotice
                        }
                    }
                    Component {
                        id: savedRow
                        MessageRow {
                            width: row.width
                            screen: root.screen
                            messageId: row.messageId
                            isUser: row.isUser
                            content: row.content
                            thinkingContent: row.thinkingContent
                        }
                    }
                }
                onAtYEndChanged: root.screen.isNearBottom = atYEnd
                Component.onCompleted: root.screen.listShown()
                Connections {
                    target: root.screen
                    function onScrollRequested(row, anchor, animated) {
                        list.positionViewAtIndex(row, anchor === MacChatView.Center ? ListView.Center : ListView.End)
                    }
                }
            }

            PelIconButton {
                objectName: "jump-to-bottom"
                visible: !root.screen.isNearBottom
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.rightMargin: 16
                anchors.bottomMargin: 10
                systemImage: "chevron.down"
                label: "Jump to the latest message"
                onClicked: list.positionViewAtEnd()
            }
        }

        ChatSearchBar {
            Layout.fillWidth: true
            visible: root.screen.showSearchBar
            screen: root.screen
        }

        ComposerBar {
            Layout.fillWidth: true
            screen: root.screen
        }
    }
}
