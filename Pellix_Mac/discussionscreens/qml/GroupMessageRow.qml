import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pel
import Pellix.SharedViews
import Pellix.ChatWindow

// One message of a discussion: the user's turn on the right, an orchestrator note in the
// middle, or an agent's reply with its avatar, name, text and model. A streaming reply shows
// its growing text plainly (no menu).
Item {
    id: root
    required property var screen
    required property string messageId
    required property string layout
    required property string content
    required property string agentName
    required property string providerModel
    required property bool hasProfile
    required property bool isOrchestratorPersona
    required property string avatarSystemImage
    required property string themeColorHex
    required property string characterId
    property bool isCurrentMatch: false
    property bool streaming: false
    // For reading: no profiles, no menus, plain text; only the orchestrator has a tint.
    property bool replay: false
    required property color speakerColor
    width: ListView.view ? ListView.view.width : implicitWidth
    implicitHeight: body.implicitHeight + 4

    Loader {
        id: body
        width: parent.width
        sourceComponent: root.layout === "user" ? userRow : root.layout === "note" ? noteRow : agentRow
    }
    Rectangle {
        anchors.fill: parent; radius: 16; color: "transparent"
        border.width: 2; border.color: root.isCurrentMatch ? PelColor.chart3 : "transparent"
    }

    Component {
        id: userRow
        Item {
            objectName: "group-row-user"
            width: root.width; implicitHeight: userColumn.implicitHeight
            ColumnLayout {
                id: userColumn
                anchors.right: parent.right
                width: Math.min(implicitWidth, root.width - 60)
                spacing: 4
                Text { Layout.alignment: Qt.AlignRight; text: "You"; font.pixelSize: AppFont.caption.pixelSize; font.bold: true; color: root.replay ? PelColor.accentFill : PelColor.textSecondary }
                MessageBubble {
                    Layout.alignment: Qt.AlignRight
                    Layout.maximumWidth: root.width - 60
                    prominent: true; tint: PelColor.accentFill; cornerRadius: 20; padding: 12
                    TextEdit {
                        width: Math.min(implicitWidth, root.width - 60 - 24)
                        readOnly: true; selectByMouse: true; wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText; text: root.content; color: "white"; font: PelFont.body
                    }
                }
            }
            MouseArea { enabled: !root.replay; anchors.fill: userColumn; acceptedButtons: Qt.RightButton; onClicked: menu.popup() }
        }
    }
    Component {
        id: noteRow
        Item {
            objectName: "group-row-note"
            width: root.width; implicitHeight: note.height + 4
            Rectangle {
                id: note
                anchors.horizontalCenter: parent.horizontalCenter; y: 2
                width: Math.min(noteText.implicitWidth + 28, root.width); height: noteText.implicitHeight + 12
                radius: height / 2; color: root.replay ? "transparent" : Qt.alpha(PelColor.textSecondary, 0.15)
                Text {
                    id: noteText
                    anchors.centerIn: parent; width: Math.min(implicitWidth, root.width - 28)
                    wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter
                    text: root.content; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText
                }
            }
        }
    }
    Component {
        id: agentRow
        Item {
            objectName: "group-row-agent"
            width: root.width; implicitHeight: Math.max(32, agentColumn.implicitHeight)
            AgentAvatarView {
                id: avatar
                visible: root.hasProfile
                size: 32; avatarSystemImage: root.avatarSystemImage; themeColorHex: root.themeColorHex; characterId: root.characterId
            }
            Rectangle {
                visible: !root.hasProfile
                width: 32; height: 32; radius: 16
                color: root.isOrchestratorPersona ? PelColor.chart4 : "#8E8E93"
                PelSymbol { anchors.centerIn: parent; name: root.avatarSystemImage; pointSize: 12; color: "white" }
            }
            ColumnLayout {
                id: agentColumn
                x: 42; width: root.width - 42 - 36
                spacing: 4
                Text {
                    visible: root.agentName !== ""
                    text: root.agentName; font.pixelSize: AppFont.caption.pixelSize; font.bold: true
                    color: root.hasProfile ? root.speakerColor
                         : root.replay && !root.isOrchestratorPersona ? PelColor.textPrimary : PelColor.chart4
                    textFormat: Text.PlainText
                }
                MessageBubble {
                    Layout.fillWidth: true
                    tint: root.replay && !root.isOrchestratorPersona ? "transparent" : root.speakerColor
                    cornerRadius: 20; padding: 12
                    Loader {
                        width: parent.width
                        sourceComponent: root.streaming || root.replay ? streamingText : markdown
                    }
                }
                Text {
                    visible: root.providerModel !== ""
                    leftPadding: 4; text: root.providerModel; font: AppFont.caption; color: PelColor.textTertiary; textFormat: Text.PlainText
                }
            }
            MouseArea { enabled: !root.streaming && !root.replay; anchors.fill: agentColumn; acceptedButtons: Qt.RightButton; onClicked: menu.popup() }
        }
    }
    Component {
        id: markdown
        MarkdownMessageView { content: root.content; isStreaming: false; screen: root.screen }
    }
    Component {
        id: streamingText
        Item {
            implicitHeight: root.content === "" ? 20 : plain.implicitHeight
            BusyIndicator { visible: root.content === ""; width: 20; height: 20; running: visible }
            TextEdit {
                id: plain
                visible: root.content !== ""
                width: parent.width; readOnly: true; selectByMouse: true; wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText; text: root.content; color: PelColor.textPrimary; font: PelFont.body
            }
        }
    }

    Menu {
        id: menu
        MenuItem { text: "Copy"; onTriggered: root.screen.copyText(root.content) }
        MenuItem { text: "Branch from Here"; onTriggered: root.screen.branchFrom(root.messageId) }
        MenuItem {
            objectName: "group-row-save-prompt"
            visible: root.layout === "user"
            height: visible ? implicitHeight : 0
            text: "Save as Prompt"
            onTriggered: root.screen.offerSavePrompt(root.content)
        }
        MenuItem { text: "Save as Text…"; onTriggered: saveDialog.open() }
    }
    PelFileDialog {
        purpose: "exports"
        id: saveDialog
        fileMode: FileDialog.SaveFile
        defaultSuffix: "txt"
        nameFilters: ["Text files (*.txt)"]
        onAccepted: root.screen.saveTextAs(selectedFile, root.content)
    }
}
