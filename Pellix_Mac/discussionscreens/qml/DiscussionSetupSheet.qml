import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pel
import Pellix.SharedViews

// "New Group Chat": the discussion's format, goal, topic, reference, team, orchestrator and
// features. Start writes and starts it; Cancel writes nothing.
Rectangle {
    id: root
    property QtObject sheet
    // Where open() gets its view model.
    property QtObject screens
    signal closed()
    function open() {
        sheet = screens.makeSetupSheet()
        sheet.appeared()
    }
    objectName: "discussion-setup-sheet"
    color: Qt.rgba(0, 0, 0, 0.35)
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (w) => w.accepted = true }
    Connections { target: root.sheet; function onDismissed() { root.closed() } }

    component SectionTitle: RowLayout {
        property alias text: label.text
        property string symbol
        property color tint: PelColor.chart4
        property string trailing
        width: parent ? parent.width : 0
        Text { textFormat: Text.PlainText; id: label; font: PelFont.headline; color: PelColor.textPrimary; topPadding: PelSpace.s }
        Item { Layout.fillWidth: true }
        Text { textFormat: Text.PlainText; visible: parent.trailing !== ""; text: parent.trailing; font: AppFont.caption; color: PelColor.textSecondary }
        PelSymbol { visible: parent.symbol !== ""; name: parent.symbol; pointSize: 11; color: parent.tint }
    }
    component Footer: Text {
        width: parent ? parent.width : 0
        wrapMode: Text.Wrap
        font: AppFont.caption
        color: PelColor.textSecondary
        textFormat: Text.PlainText
    }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.max(Math.min(620, root.width - 2 * PelSpace.l), Math.min(560, root.width))
        height: Math.max(Math.min(720, root.height - 2 * PelSpace.l), Math.min(420, root.height))
        radius: PelRadius.l
        color: PelColor.surfaceCanvas
        clip: true

        RowLayout {
            id: bar
            anchors { top: parent.top; left: parent.left; right: parent.right; margins: PelSpace.m }
            PelButton { objectName: "discussion-setup-cancel"; role: "secondary"; text: "Cancel"; onClicked: root.sheet.cancel() }
            Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; text: "New Group Chat"; font: PelFont.headline; color: PelColor.textPrimary }
            PelButton {
                objectName: "discussion-setup-start"; role: "primary"; text: "Start"; font.bold: true
                enabled: root.sheet && root.sheet.canStart
                onClicked: root.sheet.start()
            }
        }
        Text {
            id: errorLine
            objectName: "discussion-setup-error"
            anchors { top: bar.bottom; left: parent.left; right: parent.right; leftMargin: PelSpace.l; rightMargin: PelSpace.l }
            visible: root.sheet && root.sheet.errorText !== ""
            height: visible ? implicitHeight : 0
            wrapMode: Text.Wrap
            text: root.sheet ? root.sheet.errorText : ""
            font: AppFont.callout
            color: PelColor.statusDanger
            textFormat: Text.PlainText
        }

        Flickable {
            anchors { top: errorLine.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
            contentHeight: form.implicitHeight + 2 * PelSpace.l
            clip: true
            ScrollBar.vertical: ScrollBar {}
            Column {
                id: form
                x: PelSpace.l; y: PelSpace.s
                width: parent.width - 2 * PelSpace.l
                spacing: PelSpace.s

                // 1. Discussion Format
                SectionTitle { text: "Discussion Format"; symbol: "theatermasks.fill" }
                Flickable {
                    width: parent.width; height: formats.implicitHeight + 8
                    contentWidth: formats.implicitWidth; clip: true
                    flickableDirection: Flickable.HorizontalFlick
                    Row {
                        id: formats
                        y: 4; spacing: 10
                        Repeater {
                            model: root.sheet ? root.sheet.playbooks : []
                            delegate: Item {
                                required property var modelData
                                readonly property bool chosen: root.sheet.selectedPlaybook === modelData.raw
                                objectName: "discussion-format-" + modelData.raw
                                width: 80; height: formatColumn.implicitHeight + 8
                                Rectangle {
                                    anchors.fill: parent; anchors.margins: -4; radius: 12; color: "transparent"
                                    border.width: 2; border.color: parent.chosen ? PelColor.chart4 : "transparent"
                                }
                                Column {
                                    id: formatColumn
                                    width: parent.width; spacing: 6
                                    Rectangle {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        width: 44; height: 44; radius: 12
                                        color: parent.parent.chosen ? Qt.alpha(PelColor.chart4, 0.2) : Qt.alpha(PelColor.textSecondary, 0.15)
                                        Text { anchors.centerIn: parent; text: modelData.icon; font: AppFont.title; textFormat: Text.PlainText }
                                    }
                                    Text {
                                        width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; maximumLineCount: 2
                                        text: modelData.name; font.pixelSize: AppFont.caption.pixelSize; font.bold: true
                                        color: PelColor.textPrimary; textFormat: Text.PlainText
                                    }
                                }
                                MouseArea { anchors.fill: parent; onClicked: root.sheet.selectPlaybook(modelData.raw) }
                            }
                        }
                    }
                }
                RowLayout {
                    visible: root.sheet && root.sheet.playbookDescription !== ""
                    width: parent.width; spacing: 8
                    PelSymbol { name: "info.circle.fill"; pointSize: 11; color: PelColor.chart4 }
                    Text {
                        objectName: "discussion-format-description"
                        Layout.fillWidth: true; wrapMode: Text.Wrap
                        text: root.sheet ? root.sheet.playbookDescription : ""
                        font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText
                    }
                }
                Text {
                    objectName: "discussion-format-recommendation"
                    visible: text !== ""
                    text: root.sheet ? root.sheet.recommendationText : ""
                    font: AppFont.caption; color: PelColor.statusWarning; textFormat: Text.PlainText
                }
                Footer { text: "Choose a discussion methodology. Each format changes how agents behave and interact." }

                // 2. Discussion Goal
                SectionTitle { text: "Discussion Goal" }
                Grid {
                    id: goals
                    width: parent.width; columns: 2; spacing: 10
                    Repeater {
                        model: root.sheet ? root.sheet.goalSuggestions : []
                        delegate: Rectangle {
                            required property var modelData
                            required property int index
                            readonly property bool chosen: root.sheet.selectedGoalIndex === index
                            objectName: "discussion-goal-" + index
                            width: (goals.width - goals.spacing) / 2; height: goalRow.implicitHeight + 20; radius: 10
                            color: chosen ? Qt.alpha(PelColor.accentFill, 0.15) : Qt.alpha(PelColor.textSecondary, 0.15)
                            border.width: 1.5; border.color: chosen ? PelColor.accentFill : "transparent"
                            RowLayout {
                                id: goalRow
                                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 10 }
                                spacing: 8
                                PelSymbol { Layout.preferredWidth: 20; name: modelData.symbol; pointSize: 13; color: parent.parent.chosen ? PelColor.accentFill : PelColor.textPrimary }
                                Text {
                                    Layout.fillWidth: true; elide: Text.ElideRight; text: modelData.title
                                    textFormat: Text.PlainText
                                    font.pixelSize: AppFont.caption.pixelSize; font.bold: true
                                    color: parent.parent.chosen ? PelColor.accentFill : PelColor.textPrimary
                                }
                            }
                            MouseArea { anchors.fill: parent; onClicked: root.sheet.toggleGoalSuggestion(index) }
                        }
                    }
                }
                Footer { text: "Pick a goal type or write your own below." }

                // 3. Topic Details
                SectionTitle { text: "Topic Details" }
                TextField {
                    background: PelFieldBackground {}
                    objectName: "discussion-topic-title"
                    width: parent.width; placeholderText: "e.g. Q3 product roadmap"
                    text: root.sheet ? root.sheet.topicTitle : ""; onTextEdited: root.sheet.topicTitle = text
                }
                Text { text: "Goal"; font: AppFont.caption; color: PelColor.textSecondary }
                ScrollView {
                    width: parent.width; height: 90
                    TextArea {
                        PelWheelRelay {}
                        objectName: "discussion-goal-editor"
                        // An input box: the editor's edge shows where to type.
                        background: PelFieldBackground {}
                        textFormat: TextEdit.PlainText; wrapMode: TextEdit.Wrap
                        placeholderText: "Describe the goal for this discussion..."
                        text: root.sheet ? root.sheet.initialPrompt : ""
                        onTextChanged: if (root.sheet && text !== root.sheet.initialPrompt) root.sheet.initialPrompt = text
                    }
                }
                PelTextButton {
                    visible: root.sheet && root.sheet.selectedGoalIndex >= 0
                    text: "Clear suggestion"
                    onClicked: root.sheet.clearGoalSuggestion()
                }

                // 4. Reference Document
                SectionTitle { text: "Reference Document"; trailing: "Optional" }
                ScrollView {
                    width: parent.width; height: 90
                    TextArea {
                        PelWheelRelay {}
                        objectName: "discussion-reference-editor"
                        // An input box: the editor's edge shows where to type.
                        background: PelFieldBackground {}
                        textFormat: TextEdit.PlainText; wrapMode: TextEdit.Wrap
                        placeholderText: "Paste document text here..."
                        text: root.sheet ? root.sheet.groundingDocumentText : ""
                        onTextChanged: if (root.sheet && text !== root.sheet.groundingDocumentText) root.sheet.groundingDocumentText = text
                    }
                }
                TextField {
                    background: PelFieldBackground {}
                    visible: root.sheet && root.sheet.groundingDocumentText !== ""
                    width: parent.width; placeholderText: "Document name"
                    text: root.sheet ? root.sheet.groundingDocumentTitle : ""; onTextEdited: root.sheet.groundingDocumentTitle = text
                }
                RowLayout {
                    visible: root.sheet && root.sheet.groundingDocumentText !== ""
                    width: parent.width
                    Text { textFormat: Text.PlainText; objectName: "discussion-reference-length"; text: root.sheet ? root.sheet.documentLengthText : ""; font: AppFont.caption; color: PelColor.textSecondary }
                    Text { visible: root.sheet && root.sheet.showsTruncationWarning; text: "⚠️ Will be truncated to ~4000 chars"; font: AppFont.caption; color: PelColor.statusWarning }
                    Item { Layout.fillWidth: true }
                    PelTextButton { text: "Clear"; onClicked: root.sheet.clearReferenceDocument() }
                }
                Text {
                    visible: root.sheet && root.sheet.importError !== ""
                    width: parent.width; wrapMode: Text.Wrap
                    text: root.sheet ? root.sheet.importError : ""
                    font: AppFont.caption; color: PelColor.statusDanger; textFormat: Text.PlainText
                }
                PelButton {
                    role: "secondary"; text: root.sheet && root.sheet.isImporting ? "Reading…" : "Import File"
                    enabled: root.sheet && !root.sheet.isImporting
                    onClicked: importer.open()
                }
                Footer { text: "Attach a document for all agents to analyze through their professional lens." }

                // 5. Quick Team Presets
                SectionTitle { text: "Quick Team Presets" }
                Flickable {
                    width: parent.width; height: presetRow.implicitHeight + 8
                    contentWidth: presetRow.implicitWidth; clip: true
                    flickableDirection: Flickable.HorizontalFlick
                    Row {
                        id: presetRow
                        y: 4; spacing: 10
                        Repeater {
                            model: root.sheet ? root.sheet.presets : []
                            delegate: Item {
                                required property var modelData
                                required property int index
                                width: 80; height: presetColumn.implicitHeight
                                Column {
                                    id: presetColumn
                                    width: parent.width; spacing: 6
                                    Rectangle {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        width: 44; height: 44; radius: 12; color: Qt.alpha(PelColor.accentFill, 0.15)
                                        Text { anchors.centerIn: parent; text: modelData.icon; font: AppFont.title; textFormat: Text.PlainText }
                                    }
                                    Text {
                                        width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; maximumLineCount: 2
                                        text: modelData.name; font.pixelSize: AppFont.caption.pixelSize; font.bold: true
                                        color: PelColor.textPrimary; textFormat: Text.PlainText
                                    }
                                }
                                MouseArea { anchors.fill: parent; onClicked: root.sheet.applyTeamPreset(index) }
                            }
                        }
                    }
                }
                Footer { text: "Tap a preset to auto-fill agents and settings. You can customize after loading." }

                // 6. Participants
                RowLayout {
                    width: parent.width
                    Text { text: "Participants"; font: PelFont.headline; color: PelColor.textPrimary; topPadding: PelSpace.s }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "discussion-participants-count"
                        text: root.sheet ? root.sheet.participantsCountText : ""
                        textFormat: Text.PlainText
                        font: AppFont.caption
                        color: root.sheet && root.sheet.selectedCount >= 2 ? PelColor.statusSuccess : PelColor.statusDanger
                    }
                }
                Column {
                    visible: agentRows.count === 0
                    width: parent.width; spacing: 8; topPadding: PelSpace.s; bottomPadding: PelSpace.s
                    PelSymbol { anchors.horizontalCenter: parent.horizontalCenter; name: "person.3.fill"; pointSize: 20; color: PelColor.textSecondary }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "No agents created yet."; font: AppFont.callout; color: PelColor.textSecondary }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Create agents in the Agents section first."; font: AppFont.caption; color: PelColor.textTertiary }
                }
                Repeater {
                    id: agentRows
                    model: root.sheet ? root.sheet.agents : null
                    delegate: Rectangle {
                        required property string agentId
                        required property string name
                        required property string line
                        required property string avatarSystemImage
                        required property string themeColorHex
                        required property string characterId
                        required property bool selected
                        objectName: "discussion-participant-" + agentId
                        width: form.width; height: 48; radius: 6
                        color: hover.hovered ? Qt.alpha(PelColor.surfaceInset, 0.6) : "transparent"
                        HoverHandler { id: hover }
                        RowLayout {
                            anchors.fill: parent; anchors.leftMargin: 4; anchors.rightMargin: 4
                            spacing: 12
                            AgentAvatarView { size: 36; avatarSystemImage: parent.parent.avatarSystemImage; themeColorHex: parent.parent.themeColorHex; characterId: parent.parent.characterId }
                            ColumnLayout {
                                Layout.fillWidth: true; spacing: 2
                                Text { Layout.fillWidth: true; elide: Text.ElideRight; text: name; font.pixelSize: AppFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                Text { Layout.fillWidth: true; elide: Text.ElideRight; text: line; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                            }
                            PelSymbol { name: selected ? "checkmark.circle.fill" : "circle"; pointSize: 20; color: selected ? PelColor.accentFill : PelColor.textSecondary }
                        }
                        MouseArea { anchors.fill: parent; onClicked: root.sheet.toggleAgent(agentId) }
                    }
                }
                Footer { text: "Select 2–6 agents to participate in the group discussion." }

                // 7. Orchestrator Agent
                SectionTitle { text: "Orchestrator Agent" }
                RowLayout {
                    width: parent.width
                    Text { text: "Provider"; font: PelFont.body; color: PelColor.textPrimary }
                    ComboBox {
                        objectName: "discussion-orchestrator-provider"
                        Layout.fillWidth: true
                        model: root.sheet ? root.sheet.providers : []
                        textRole: "label"; valueRole: "id"
                        currentIndex: root.sheet ? Math.max(0, indexOfValue(root.sheet.orchestratorProviderId)) : 0
                        onActivated: root.sheet.orchestratorProviderId = currentValue
                    }
                }
                RowLayout {
                    visible: root.sheet && root.sheet.modelArea === "loading"
                    width: parent.width
                    Text { text: "Loading models..."; font: AppFont.callout; color: PelColor.textSecondary }
                    Item { Layout.fillWidth: true }
                    BusyIndicator { implicitWidth: 20; implicitHeight: 20; running: parent.visible }
                }
                RowLayout {
                    visible: root.sheet && root.sheet.modelArea === "picker"
                    width: parent.width
                    Text { text: "Model"; font: PelFont.body; color: PelColor.textPrimary }
                    ComboBox {
                        Layout.fillWidth: true
                        model: root.sheet ? root.sheet.availableModels : []
                        currentIndex: root.sheet ? Math.max(0, root.sheet.availableModels.indexOf(root.sheet.orchestratorModel)) : 0
                        onActivated: root.sheet.orchestratorModel = currentText
                    }
                }
                RowLayout {
                    visible: root.sheet && root.sheet.modelArea === "manual"
                    width: parent.width
                    TextField {
                        background: PelFieldBackground {}
                        objectName: "discussion-orchestrator-model"
                        Layout.fillWidth: true
                        PelPlaceholderText { text: "e.g. " + (root.sheet ? root.sheet.defaultModel : "") }
                        text: root.sheet ? root.sheet.orchestratorModel : ""; onTextEdited: root.sheet.orchestratorModel = text
                    }
                    PelTextButton { text: "Fetch Models"; onClicked: root.sheet.fetchOrchestratorModels() }
                }
                RowLayout {
                    width: parent.width
                    Text { textFormat: Text.PlainText; objectName: "discussion-max-turns"; text: "Max Turns: " + (root.sheet ? root.sheet.maxTurns : 0); font: PelFont.body; color: PelColor.textPrimary }
                    Item { Layout.fillWidth: true }
                    SpinBox {
                        from: root.sheet ? root.sheet.minTurns : 2; to: 60
                        value: root.sheet ? root.sheet.maxTurns : 6
                        onValueModified: root.sheet.maxTurns = value
                    }
                }
                Footer { text: "The orchestrator decides who speaks next, synthesizes ideas, and keeps the discussion on track. It uses its own model independently of the agent participants." }

                // 8. Your Participation
                SectionTitle { text: "Your Participation" }
                RowLayout {
                    width: parent.width
                    Text { text: "Speak After"; font: PelFont.body; color: PelColor.textPrimary }
                    ComboBox {
                        objectName: "discussion-speak-after"
                        Layout.fillWidth: true
                        model: root.sheet ? root.sheet.interventionOptions : []
                        textRole: "label"; valueRole: "value"
                        currentIndex: root.sheet ? Math.max(0, indexOfValue(root.sheet.userInterventionInterval)) : 0
                        onActivated: root.sheet.userInterventionInterval = currentValue
                    }
                }
                Footer { text: root.sheet ? root.sheet.participationFooter : "" }

                // 9. Capabilities
                SectionTitle { text: "Capabilities"; symbol: "wrench.and.screwdriver.fill" }
                PelSwitch {
                    text: "Enable Memory"
                    checked: root.sheet ? root.sheet.useMemory : true
                    onToggled: root.sheet.useMemory = checked
                }
                Repeater {
                    model: root.sheet ? root.sheet.mcpServers : []
                    delegate: PelSwitch {
                        required property var modelData
                        text: modelData.name
                        checked: modelData.enabled
                        onToggled: root.sheet.setServerEnabled(modelData.id, checked)
                    }
                }
                Text {
                    visible: root.sheet && root.sheet.mcpServers.length === 0
                    text: "No MCP Servers Configured"; font: PelFont.body; color: PelColor.textSecondary
                }
                Footer { text: root.sheet ? root.sheet.capabilitiesFooter : "" }

                // 10. Discussion Features
                SectionTitle { text: "Discussion Features"; symbol: "sparkles"; tint: PelColor.statusWarning }
                Repeater {
                    model: [
                        { key: "enableVoting", title: "Consensus Voting", detail: "Each agent casts a vote (Agree/Disagree/Neutral) at the end. Results show majority consensus." },
                        { key: "enableAutoSummary", title: "Structured Summary", detail: "On: a richer structured summary — key points, decisions, disagreements, action items — including voting results and consensus tracking if enabled. Off: a simpler wrap-up." },
                        { key: "enableConsensusTracking", title: "Consensus Tracking", detail: "AI tracks key claims and each agent's stance in real-time. Shows a consensus heatmap during the discussion." }
                    ]
                    delegate: Column {
                        required property var modelData
                        width: form.width; spacing: 6
                        PelSwitch {
                            objectName: "discussion-feature-" + modelData.key
                            text: modelData.title
                            checked: root.sheet ? root.sheet[modelData.key] : false
                            onToggled: root.sheet[modelData.key] = checked
                        }
                        Footer { text: modelData.detail }
                    }
                }
                Footer { text: "These features enhance group discussions by adding structured output and democratic decision-making." }
            }
        }
    }

    PelFileDialog {
        purpose: "documents"
        id: importer
        title: "Import Reference Document"
        nameFilters: ["Text files (*.txt *.md *.text)", "All files (*)"]
        onAccepted: root.sheet.importReferenceDocument(selectedFile)
    }
}
