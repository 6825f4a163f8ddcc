import QtQuick
import QtQuick.Controls
import Pel
import Pellix.SharedViews

// The review of an agent pack that came from somebody else, before it becomes an agent.
Rectangle {
    id: root
    required property AgentPackImportSheetModel model
    objectName: "agent-pack-import-sheet"
    color: PelColor.surfaceContent

    Text {
        id: title
        x: PelSpace.l; y: PelSpace.m
        text: "Import this agent?"
        textFormat: Text.PlainText
        font: PelFont.headline
        color: PelColor.textPrimary
        Accessible.role: Accessible.Heading
    }

    Flickable {
        id: scroll
        objectName: "agent-pack-scroll"
        anchors.top: title.bottom
        anchors.topMargin: PelSpace.s
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bar.top
        contentWidth: width
        contentHeight: content.implicitHeight + 2 * PelSpace.l
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; visible: scroll.contentHeight > scroll.height }

        Column {
            id: content
            x: PelSpace.l; y: PelSpace.l
            width: scroll.width - 2 * PelSpace.l
            spacing: 16

            Column {
                objectName: "agent-pack-header"
                width: parent.width
                spacing: 4
                Accessible.role: Accessible.Heading
                Accessible.name: root.model.name + ", " + root.model.startsOn
                Text {
                    objectName: "agent-pack-name"
                    width: parent.width
                    text: root.model.name
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: PelFont.title2.pixelSize
                    font.bold: true
                    color: PelColor.textPrimary
                    Accessible.ignored: true
                }
                Text {
                    objectName: "agent-pack-starts-on"
                    width: parent.width
                    text: root.model.startsOn
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.callout
                    color: PelColor.textSecondary
                    Accessible.ignored: true
                }
            }
            Text {
                width: parent.width
                text: "This file came from somebody else. Importing it adds one agent; it does not change your providers, tools, keys or schedules."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.callout
                color: PelColor.textSecondary
            }
            Column {
                width: parent.width
                spacing: 8
                Text {
                    text: "What importing does"
                    textFormat: Text.PlainText
                    font: PelFont.headline
                    color: PelColor.textPrimary
                    Accessible.role: Accessible.Heading
                }
                AgentPackRiskRows { width: parent.width; lines: root.model.lines; identifier: "agent-pack-risk-summary" }
            }
            Column {
                width: parent.width
                spacing: 8
                Text {
                    text: "Instructions the agent will follow"
                    textFormat: Text.PlainText
                    font: PelFont.headline
                    color: PelColor.textPrimary
                    Accessible.role: Accessible.Heading
                }
                AgentPackPromptBox { width: parent.width; text: root.model.systemPrompt; identifier: "agent-pack-prompt" }
                Text {
                    width: parent.width
                    text: "Read these before you import. They decide how the agent behaves in your chats."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.callout
                    color: PelColor.textSecondary
                }
            }
        }
    }

    // Stays in view while the review scrolls.
    Rectangle {
        id: bar
        objectName: "agent-pack-buttons"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: buttons.implicitHeight + 16
        color: PelColor.surfaceElevated
        Column {
            id: buttons
            x: PelSpace.l; y: 8
            width: parent.width - 2 * PelSpace.l
            spacing: 8
            PelButton {
                objectName: "agent-pack-import"
                fullWidth: true
                height: Math.max(44, implicitHeight)
                text: "Import Agent"
                enabled: !root.model.answered
                onClicked: root.model.importAgent()
            }
            PelButton {
                objectName: "agent-pack-cancel"
                role: "secondary"
                fullWidth: true
                height: Math.max(44, implicitHeight)
                text: "Cancel"
                enabled: !root.model.answered
                onClicked: root.model.cancel()
            }
        }
    }
}
