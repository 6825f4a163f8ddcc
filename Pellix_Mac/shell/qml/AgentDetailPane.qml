import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.Shell
import Pellix.SharedViews

// Who the selected agent is, its provider and model, its system prompt, and Edit.
Item {
    id: root
    required property MainWindowViewModel window
    property string agentId
    // The application's editor sheet; without one the editor shows as not in this build.
    property Component editorSheet: null
    property bool showingEditor: false
    objectName: "agent-detail"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: PelSpace.l
        spacing: 16
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            AgentAvatarView {
                objectName: "agent-detail-avatar"
                size: 50
                avatarSystemImage: root.window.selectedAgentAvatar.symbol ?? ""
                themeColorHex: root.window.selectedAgentAvatar.themeColorHex ?? ""
                characterId: root.window.selectedAgentAvatar.characterId ?? ""
            }
            ColumnLayout {
                Text { text: root.window.selectedAgentName; font: AppFont.title; color: PelColor.textPrimary; textFormat: Text.PlainText }
                Text { text: root.window.selectedAgentLine; font: AppFont.callout; color: PelColor.textSecondary; textFormat: Text.PlainText }
            }
            Item { Layout.fillWidth: true }
            PelButton { text: "Edit"; role: "secondary"; onClicked: root.showingEditor = true }
        }
        Text {
            Layout.fillWidth: true
            text: root.window.selectedAgentSystemPrompt
            textFormat: Text.PlainText
            font: AppFont.body
            color: PelColor.textSecondary
            wrapMode: Text.Wrap
        }
        Item { Layout.fillHeight: true }
    }

    Loader {
        anchors.fill: parent
        active: root.showingEditor && root.editorSheet !== null
        sourceComponent: root.editorSheet
        onLoaded: {
            item.closed.connect(() => root.showingEditor = false)
            item.open(root.agentId)
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: root.showingEditor && root.editorSheet === null
        color: PelColor.surfaceCanvas
        ScreenPlaceholder {
            anchors.fill: parent
            title: "Agent Editor"
            systemImage: "person.crop.circle"
            message: "The agent editor is not part of this build yet."
        }
        PelButton {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: PelSpace.l
            text: "Close"
            role: "secondary"
            onClicked: root.showingEditor = false
        }
    }
}
