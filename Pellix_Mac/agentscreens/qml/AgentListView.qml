import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.SharedViews
import Pellix.Research

// The Agents section's middle column: new discussion, the discussions, the agents, New Agent.
Rectangle {
    id: root
    property QtObject list
    // Where the new-agent sheet gets its view model.
    property QtObject screens
    property Component editorSheet: null
    // The deep research screen's view model; without one the entry is not offered.
    property QtObject research: null
    property bool showingNewAgentEditor: false
    property bool showingTemplateMarketplace: false
    property bool showingStandingAgents: false
    property bool showingAutonomousAgents: false
    // The group discussion setup sheet (the discussion screens'); opened with open().
    property Component discussionSetupSheet: null
    property bool showingDiscussionSetup: false
    property bool showingResearch: false
    objectName: "agent-list"
    color: PelColor.surfaceCanvas

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            Text { text: "Agents"; font: AppFont.title; color: PelColor.textPrimary }
            Item { Layout.fillWidth: true }
            PelIconButton {
                objectName: "agent-list-templates"; systemImage: "square.grid.2x2"; label: "Browse Templates"
                ToolTip.visible: hovered; ToolTip.text: label
                onClicked: root.showingTemplateMarketplace = true
            }
            PelIconButton {
                objectName: "agent-list-standing"; systemImage: "clock.badge"; label: "Standing Agents"
                ToolTip.visible: hovered; ToolTip.text: label
                onClicked: root.showingStandingAgents = true
            }
            PelIconButton {
                objectName: "agent-list-autonomous"; systemImage: "sparkle.magnifyingglass"; label: "Autonomous Agents"
                ToolTip.visible: hovered; ToolTip.text: label
                onClicked: root.showingAutonomousAgents = true
            }
            PelIconButton {
                objectName: "agent-list-research"; systemImage: "doc.text.magnifyingglass"; label: "Deep Research"
                visible: root.research !== null
                ToolTip.visible: hovered; ToolTip.text: "Cited reports from the web or your own files"
                onClicked: root.showingResearch = true
            }
            PelIconButton {
                objectName: "share.menu.item"; systemImage: "link"; label: root.list ? root.list.shareTitle : ""
                visible: root.list !== null && root.list.canShare
                PelToolTip { visible: parent.hovered; text: parent.label }
                onClicked: root.list.shareAgents()
            }
            PelButton {
                objectName: "agent-list-new-agent"; role: "secondary"; text: "New Agent"
                onClicked: root.showingNewAgentEditor = true
            }
        }
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: column.implicitHeight + PelSpace.l
            clip: true
            Column {
                id: column
                x: PelSpace.m
                width: parent.width - 2 * PelSpace.m
                spacing: PelSpace.xs

                RowLayout {
                    objectName: "agent-list-new-discussion"
                    width: parent.width
                    spacing: 12
                    Rectangle {
                        Layout.preferredWidth: 36; Layout.preferredHeight: 36; radius: 10
                        gradient: Gradient {
                            GradientStop { position: 0; color: "#AF52DE" }
                            GradientStop { position: 1; color: "#007AFF" }
                        }
                        PelSymbol { anchors.centerIn: parent; name: "bubble.left.and.bubble.right.fill"; pointSize: 18; color: "white" }
                    }
                    ColumnLayout {
                        spacing: 2
                        Text { text: "New Group Discussion"; font: AppFont.headline; color: PelColor.textPrimary }
                        Text { text: root.list ? root.list.newDiscussionCaption : ""; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                    }
                    TapHandler { onTapped: root.showingDiscussionSetup = true }
                }

                RowLayout {
                    visible: discussionRows.count > 0
                    width: parent.width
                    Text { text: "Discussions"; font: AppFont.headline; color: PelColor.textSecondary }
                    Item { Layout.fillWidth: true }
                    Rectangle {
                        implicitWidth: badge.implicitWidth + 16; implicitHeight: badge.implicitHeight + 4; radius: height / 2
                        color: Qt.alpha(PelColor.chart4, 0.15)
                        Text { id: badge; anchors.centerIn: parent; text: discussionRows.count; font.pixelSize: AppFont.caption.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                    }
                }
                Repeater {
                    id: discussionRows
                    model: root.list ? root.list.discussions : null
                    delegate: Rectangle {
                        id: drow
                        required property string title
                        required property string threadId
                        required property var messageCount
                        required property string when
                        required property var pill
                        width: column.width; height: 44; radius: 6
                        color: hover.hovered ? Qt.alpha(PelColor.surfaceInset, 0.6) : "transparent"
                        HoverHandler { id: hover }
                        RowLayout {
                            anchors.fill: parent
                            spacing: 12
                            Rectangle {
                                Layout.preferredWidth: 32; Layout.preferredHeight: 32; radius: 16; color: Qt.alpha(PelColor.chart4, 0.1)
                                PelSymbol { anchors.centerIn: parent; name: "bubble.left.and.bubble.right.fill"; pointSize: 16; color: PelColor.chart4 }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 4
                                Text { Layout.fillWidth: true; elide: Text.ElideRight; text: drow.title; font.pixelSize: AppFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                Text { text: drow.messageCount + " messages • " + drow.when; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                            }
                            Rectangle {
                                visible: drow.pill.word !== ""
                                implicitWidth: pillRow.implicitWidth + 16; implicitHeight: pillRow.implicitHeight + 8; radius: height / 2
                                color: visible ? Qt.alpha(PelColor[drow.pill.tone], 0.1) : "transparent"
                                Row {
                                    id: pillRow
                                    anchors.centerIn: parent
                                    spacing: 4
                                    Rectangle { visible: drow.pill.symbol === ""; width: 6; height: 6; radius: 3; anchors.verticalCenter: parent.verticalCenter; color: PelColor.statusSuccess }
                                    PelSymbol { visible: drow.pill.symbol !== ""; name: drow.pill.symbol; pointSize: 8; color: PelColor[drow.pill.tone] ?? PelColor.textSecondary }
                                    Text { text: drow.pill.word; font.pixelSize: AppFont.caption.pixelSize; font.bold: true; color: PelColor[drow.pill.tone] ?? PelColor.textSecondary; textFormat: Text.PlainText }
                                }
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onClicked: (m) => m.button === Qt.RightButton ? discussionMenu.popup() : root.list.activateDiscussion(drow.threadId)
                        }
                        Menu { id: discussionMenu; MenuItem { text: "Delete"; onTriggered: root.list.deleteDiscussion(drow.threadId) } }
                    }
                }

                Text { text: "Your Agents"; font: AppFont.headline; color: PelColor.textSecondary; topPadding: PelSpace.s }
                Repeater {
                    model: root.list ? root.list.agents : null
                    delegate: Rectangle {
                        id: arow
                        required property string name
                        required property string agentId
                        required property string line
                        required property string avatarSystemImage
                        required property string themeColorHex
                        required property string characterId
                        readonly property bool selected: root.list && root.list.selectedAgentId === agentId
                        objectName: "agent-row-" + agentId
                        width: column.width; height: 44; radius: 6
                        color: selected ? Qt.alpha(PelColor.accentFill, 0.18)
                                        : hover.hovered ? Qt.alpha(PelColor.surfaceInset, 0.6) : "transparent"
                        HoverHandler { id: hover }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: PelSpace.xs
                            spacing: 10
                            AgentAvatarView { size: 28; avatarSystemImage: arow.avatarSystemImage; themeColorHex: arow.themeColorHex; characterId: arow.characterId }
                            ColumnLayout {
                                Layout.fillWidth: true
                                Text { Layout.fillWidth: true; elide: Text.ElideRight; text: arow.name; font: AppFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                Text { Layout.fillWidth: true; elide: Text.ElideRight; text: arow.line; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onClicked: (m) => m.button === Qt.RightButton ? agentMenu.popup() : root.list.selectAgent(arow.agentId)
                        }
                        Menu { id: agentMenu; MenuItem { text: "Delete"; onTriggered: root.list.deleteAgent(arow.agentId) } }
                    }
                }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: root.showingNewAgentEditor && root.editorSheet !== null
        sourceComponent: root.editorSheet
        onLoaded: {
            item.closed.connect(() => root.showingNewAgentEditor = false)
            item.open("")
        }
    }

    // The sheets cover the window, not only this column.
    Loader {
        parent: root.Window.window ? root.Window.window.contentItem : root
        anchors.fill: parent
        z: 10
        active: root.showingStandingAgents && root.screens !== null
        sourceComponent: StandingAgentsSheet { screens: root.screens; onClosed: root.showingStandingAgents = false }
    }
    Loader {
        parent: root.Window.window ? root.Window.window.contentItem : root
        anchors.fill: parent
        z: 10
        active: root.showingResearch && root.research !== null
        sourceComponent: AgentSheetCard {
            objectName: "research-sheet"
            minimumWidth: 640; minimumHeight: 600
            preferredWidth: 760; preferredHeight: 720
            Item {
                id: researchBar
                width: parent.width
                height: researchDone.implicitHeight + 2 * PelSpace.s
                PelTextButton {
                    id: researchDone
                    objectName: "research-sheet-done"
                    anchors { right: parent.right; rightMargin: PelSpace.l; verticalCenter: parent.verticalCenter }
                    text: "Done"
                    textFont: PelFont.headline
                    textColor: PelColor.textLink
                    onClicked: root.showingResearch = false
                }
            }
            ResearchView {
                y: researchBar.height
                width: parent.width
                height: parent.height - researchBar.height
                model: root.research
            }
        }
    }
    Loader {
        parent: root.Window.window ? root.Window.window.contentItem : root
        anchors.fill: parent
        z: 10
        active: root.showingAutonomousAgents && root.screens !== null
        sourceComponent: AutonomousAgentsSheet { screens: root.screens; onClosed: root.showingAutonomousAgents = false }
    }
    Loader {
        parent: root.Window.window ? root.Window.window.contentItem : root
        anchors.fill: parent
        z: 10
        active: root.showingTemplateMarketplace && root.screens !== null
        sourceComponent: TemplateMarketplaceSheet { screens: root.screens; onClosed: root.showingTemplateMarketplace = false }
    }
    Loader {
        // Over the whole window: the sheet is wider than this column.
        parent: root.Window.window ? root.Window.window.contentItem : root
        anchors.fill: parent
        z: 10
        active: root.showingDiscussionSetup && root.discussionSetupSheet !== null
        sourceComponent: root.discussionSetupSheet
        onLoaded: {
            item.closed.connect(() => root.showingDiscussionSetup = false)
            item.open()
        }
    }

    // "Cannot Resume Discussion"
    Rectangle {
        anchors.fill: parent
        visible: root.list && root.list.showOrchestratorError
        color: Qt.rgba(0, 0, 0, 0.35)
        MouseArea { anchors.fill: parent }
        Rectangle {
            anchors.centerIn: parent
            width: Math.min(360, parent.width - 2 * PelSpace.l)
            height: alert.implicitHeight + 2 * PelSpace.l
            radius: PelRadius.l
            color: PelColor.surfaceCanvas
            Column {
                id: alert
                x: PelSpace.l; y: PelSpace.l
                width: parent.width - 2 * PelSpace.l
                spacing: PelSpace.s
                Text { text: "Cannot Resume Discussion"; font: AppFont.headline; color: PelColor.textPrimary }
                Text { objectName: "agent-list-error"; width: parent.width; wrapMode: Text.Wrap; text: root.list ? root.list.orchestratorErrorMessage : ""; font: AppFont.callout; color: PelColor.textSecondary; textFormat: Text.PlainText }
                PelButton { text: "OK"; role: "primary"; onClicked: root.list.dismissError() }
            }
        }
    }
}
