import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.SharedViews
import Pellix.ShareViews

// The review of a received pack: every text as typed characters, the toggles, and Add.
Rectangle {
    id: root
    objectName: "share.pack.screen"
    property SharePackImportScreen screen
    // Cancel or Done: the caller pops the screen.
    signal dismissed()
    color: PelColor.surfaceCanvas

    Flickable {
        id: scroller
        objectName: "share.pack"
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: bar.top }
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * PelSpace.m
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: PelSpace.m
            y: PelSpace.m
            width: scroller.width - 2 * PelSpace.m
            spacing: PelSpace.m

            Text {
                objectName: "share.pack.name"
                Layout.fillWidth: true
                text: root.screen.name
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.title2
                color: PelColor.textPrimary
                Accessible.role: Accessible.Heading
            }
            Text {
                visible: root.screen.description !== ""
                Layout.fillWidth: true
                text: root.screen.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.callout
                color: PelColor.textPrimary
            }
            Text {
                visible: root.screen.author !== ""
                Layout.fillWidth: true
                text: root.screen.author
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.footnote
                color: PelColor.textSecondary
            }
            Text {
                Layout.fillWidth: true
                text: ShareTexts.text("packIntro")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.callout
                color: PelColor.textSecondary
            }
            PlusStatusLine {
                objectName: "share.pack.importedbefore"
                visible: root.screen.importedBefore
                Layout.fillWidth: true
                status: "info"
                text: ShareTexts.text("packImportedBefore")
            }
            Text { text: ShareTexts.text("packRiskHeading"); textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary; Accessible.role: Accessible.Heading }
            AgentPackRiskRows { Layout.fillWidth: true; lines: root.screen.riskLines; identifier: "share.pack.risk" }

            Text { visible: root.screen.agents.length > 0; text: ShareTexts.text("packAgents"); textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary; Accessible.role: Accessible.Heading }
            Repeater {
                model: root.screen.agents
                delegate: ColumnLayout {
                    id: agent
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: PelSpace.s
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: PelSpace.s
                        AgentAvatarView { avatarSystemImage: agent.modelData.symbol; themeColorHex: agent.modelData.color; size: 22; Accessible.ignored: true }
                        Text { Layout.fillWidth: true; text: agent.modelData.name; textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: PelFont.subheadline.pixelSize; font.weight: Font.DemiBold; color: PelColor.textPrimary }
                        PelSwitch {
                            objectName: "share.pack.agent." + agent.modelData.index
                            checked: agent.modelData.ticked
                            onToggled: root.screen.setAgent(agent.modelData.index, checked)
                            Accessible.name: agent.modelData.addLabel
                        }
                    }
                    PlusNote { visible: agent.modelData.modelNote !== ""; Layout.fillWidth: true; text: agent.modelData.modelNote }
                    PlusNote { visible: agent.modelData.toolsNote !== ""; Layout.fillWidth: true; text: agent.modelData.toolsNote }
                    Text { text: ShareTexts.text("packPrompt"); textFormat: Text.PlainText; font.pixelSize: PelFont.footnote.pixelSize; font.weight: Font.DemiBold; color: PelColor.textPrimary }
                    AgentPackPromptBox { Layout.fillWidth: true; text: agent.modelData.prompt; identifier: "share.pack.prompt." + agent.modelData.index }
                }
            }

            Text { visible: root.screen.personas.length > 0; text: ShareTexts.text("packPersonas"); textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary; Accessible.role: Accessible.Heading }
            Repeater {
                model: root.screen.personas
                delegate: ColumnLayout {
                    id: persona
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: PelSpace.s
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: PelSpace.s
                        AgentAvatarView { avatarSystemImage: persona.modelData.symbol; themeColorHex: persona.modelData.color; size: 22; Accessible.ignored: true }
                        Text { Layout.fillWidth: true; text: persona.modelData.name; textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: PelFont.subheadline.pixelSize; font.weight: Font.DemiBold; color: PelColor.textPrimary }
                        PelSwitch {
                            objectName: "share.pack.persona." + persona.modelData.index
                            checked: persona.modelData.ticked
                            onToggled: root.screen.setPersona(persona.modelData.index, checked)
                            Accessible.name: persona.modelData.addLabel
                        }
                    }
                    Text { text: ShareTexts.text("packPrompt"); textFormat: Text.PlainText; font.pixelSize: PelFont.footnote.pixelSize; font.weight: Font.DemiBold; color: PelColor.textPrimary }
                    AgentPackPromptBox { Layout.fillWidth: true; text: persona.modelData.prompt; identifier: "share.pack.personaprompt." + persona.modelData.index }
                }
            }

            ColumnLayout {
                visible: root.screen.teamGoal !== ""
                Layout.fillWidth: true
                spacing: 4
                Text { text: ShareTexts.text("packTeamGoal"); textFormat: Text.PlainText; font.pixelSize: PelFont.subheadline.pixelSize; font.weight: Font.DemiBold; color: PelColor.textPrimary }
                Text { objectName: "share.pack.team"; Layout.fillWidth: true; text: root.screen.teamGoal; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.callout; color: PelColor.textPrimary }
            }

            ColumnLayout {
                visible: root.screen.offersModels
                Layout.fillWidth: true
                PelSwitch {
                    objectName: "share.pack.usemodels"
                    Layout.fillWidth: true
                    text: ShareTexts.text("packUseModels")
                    checked: root.screen.useModels
                    onToggled: root.screen.useModels = checked
                }
                PlusNote { Layout.fillWidth: true; text: ShareTexts.text("packUseModelsBody") }
            }
            PlusStatusLine { objectName: "share.pack.done"; visible: root.screen.stage === "done"; Layout.fillWidth: true; status: "success"; text: root.screen.doneText }
            PlusStatusLine { objectName: "share.pack.failed"; visible: root.screen.stage === "failed"; Layout.fillWidth: true; status: "danger"; text: ShareTexts.text("packFailed") }
        }
    }

    Rectangle {
        id: bar
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: barColumn.implicitHeight + 2 * PelSpace.s
        color: PelColor.surfaceCanvas
        Column {
            id: barColumn
            x: PelSpace.m
            y: PelSpace.s
            width: parent.width - 2 * PelSpace.m
            spacing: PelSpace.s
            PlusNote { visible: root.screen.nothingHint; width: parent.width; text: ShareTexts.text("packNothing") }
            PelButton {
                objectName: "share.pack.add"
                visible: root.screen.stage !== "done"
                fullWidth: true
                text: ShareTexts.text("packAdd")
                enabled: root.screen.addEnabled
                onClicked: root.screen.add()
            }
            PelButton {
                objectName: "share.pack.cancel"
                visible: root.screen.stage !== "done"
                fullWidth: true
                role: "secondary"
                text: ShareTexts.text("cancel")
                onClicked: root.dismissed()
            }
            PelButton {
                objectName: "share.pack.finish"
                visible: root.screen.stage === "done"
                fullWidth: true
                text: ShareTexts.text("done")
                onClicked: root.dismissed()
            }
        }
    }
}
