import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// Every autonomous run, newest first; a run opens in its run view, and New sets one up.
AgentSheetCard {
    id: root
    property QtObject screens
    property QtObject runs: screens ? screens.makeAutonomousRuns() : null
    signal closed()
    objectName: "autonomous-agents-sheet"
    minimumWidth: 480; minimumHeight: 420
    preferredWidth: 560; preferredHeight: 600
    Connections { target: root.runs; function onDismissed() { root.closed() } }
    // A sheet taken away by other means still stops the runs it shows.
    Component.onDestruction: if (runs) runs.dismiss()

    function openRun(runId) {
        if (runs.open(runId)) stack.push(runPage, {run: runs.openRun})
    }

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: listPage
    }

    Component {
        id: runPage
        AutonomousRunView {
            pictures: root.screens ? root.screens.attachmentPictures : null
            onBack: { stack.pop(); root.runs.closeRun() }
        }
    }

    Component {
        id: listPage
        Item {
            RowLayout {
                id: bar
                anchors { top: parent.top; left: parent.left; right: parent.right; margins: PelSpace.m }
                PelTextButton { objectName: "autonomous-done"; text: "Done"; onClicked: root.runs.dismiss() }
                Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; text: "Autonomous Agents"; font: AppFont.headline; color: PelColor.textPrimary }
                PelTextButton {
                    objectName: "autonomous-new"
                    symbol: "plus"; text: "New Autonomous Agent"
                    enabled: root.runs && root.runs.canCreate
                    opacity: enabled ? 1 : 0.4
                    onClicked: root.runs.showSetup()
                }
            }
            PelEmptyState {
                objectName: "autonomous-empty"
                anchors.centerIn: parent
                visible: runList.count === 0
                systemImage: "sparkle.magnifyingglass"
                title: "No Autonomous Agents Yet"
                message: "Give an agent a goal, and it plans and executes its own steps — pausing for your approval before anything that writes or costs money."
            }
            ListView {
                id: runList
                anchors { top: bar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom; topMargin: PelSpace.s }
                clip: true
                model: root.runs ? root.runs.runs : null
                delegate: Rectangle {
                    id: row
                    required property string goal
                    required property string runId
                    required property string statusWord
                    required property string statusColor
                    required property string when
                    objectName: "autonomous-run-row-" + runId
                    width: runList.width
                    height: rowColumn.implicitHeight + 2 * PelSpace.s
                    color: hover.hovered ? Qt.alpha(PelColor.surfaceInset, 0.6) : "transparent"
                    HoverHandler { id: hover }
                    Column {
                        id: rowColumn
                        x: PelSpace.l; y: PelSpace.s
                        width: parent.width - 2 * PelSpace.l
                        spacing: 4
                        Text { width: parent.width; text: row.goal; font: AppFont.headline; color: PelColor.textPrimary; maximumLineCount: 2; wrapMode: Text.Wrap; elide: Text.ElideRight; textFormat: Text.PlainText }
                        Row {
                            spacing: 8
                            Text { text: row.statusWord; font.pixelSize: AppFont.caption.pixelSize; font.weight: Font.DemiBold; color: PelColor[row.statusColor]; textFormat: Text.PlainText }
                            Text { text: row.when; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: (m) => m.button === Qt.RightButton ? runMenu.popup() : root.openRun(row.runId)
                    }
                    Menu { id: runMenu; MenuItem { text: "Delete"; onTriggered: root.runs.deleteRuns([row.runId]) } }
                }
            }
        }
    }

    // The setup, a sheet over the list with a stack of its own for the run it starts.
    Loader {
        anchors.fill: parent
        active: root.runs !== null && root.runs.setup !== null
        sourceComponent: AgentSheetCard {
            id: setupSheet
            readonly property QtObject setup: root.runs.setup
            objectName: "autonomous-setup-sheet"
            minimumWidth: 460; minimumHeight: 400
            preferredWidth: width; preferredHeight: height
            margin: 0
            Connections {
                target: setupSheet.setup
                function onChanged() {
                    if (setupSheet.setup.run && setupStack.depth === 1) setupStack.push(setupRun, {run: setupSheet.setup.run})
                }
            }
            StackView { id: setupStack; anchors.fill: parent; initialItem: setupForm }
            Component {
                id: setupRun
                AutonomousRunView {
                    pictures: root.screens ? root.screens.attachmentPictures : null
                    onBack: { setupStack.pop(); setupSheet.setup.back() }
                }
            }
            Component {
                id: setupForm
                Item {
                    RowLayout {
                        id: setupBar
                        anchors { top: parent.top; left: parent.left; right: parent.right; margins: PelSpace.m }
                        PelTextButton { text: "Cancel"; onClicked: root.runs.closeSetup() }
                        Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; text: "New Autonomous Agent"; font: AppFont.headline; color: PelColor.textPrimary }
                        PelTextButton {
                            objectName: "autonomous-start"
                            text: "Start"
                            enabled: setupSheet.setup.canStart
                            opacity: enabled ? 1 : 0.4
                            onClicked: setupSheet.setup.start()
                        }
                    }
                    Column {
                        anchors { top: setupBar.bottom; left: parent.left; right: parent.right; margins: PelSpace.l }
                        spacing: PelSpace.s
                        PelSectionHeader { title: "Agent" }
                        ComboBox {
                            id: agentBox
                            objectName: "autonomous-agent-picker"
                            width: parent.width
                            model: setupSheet.setup.agents
                            textRole: "name"; valueRole: "id"
                            currentIndex: setupSheet.setup.agents.findIndex(a => a.id === setupSheet.setup.selectedAgentId)
                            onActivated: setupSheet.setup.selectedAgentId = currentValue
                            delegate: ItemDelegate {
                                required property var modelData
                                width: agentBox.width
                                contentItem: Text { text: modelData.name; textFormat: Text.PlainText; color: PelColor.textPrimary; font: AppFont.body }
                            }
                        }
                        PelSectionHeader { title: "Goal"; topPadding: PelSpace.s }
                        ScrollView {
                            width: parent.width; height: 110
                            TextArea {
                                PelWheelRelay {}
                                objectName: "autonomous-goal"
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.Wrap
                                text: setupSheet.setup.goal
                                onTextChanged: if (text !== setupSheet.setup.goal) setupSheet.setup.goal = text
                            }
                        }
                        Text { width: parent.width; text: "Describe what you want accomplished, not how — the agent plans its own steps and asks before anything that writes or costs money."; font: AppFont.caption; color: PelColor.textSecondary; wrapMode: Text.Wrap }
                        PelSectionHeader { title: "Safety"; topPadding: PelSpace.s }
                        RowLayout {
                            width: parent.width
                            Text { Layout.fillWidth: true; objectName: "autonomous-step-limit"; text: "Step limit: " + setupSheet.setup.stepLimit; font: AppFont.body; color: PelColor.textPrimary; textFormat: Text.PlainText }
                            PelButton { role: "secondary"; text: "−"; enabled: setupSheet.setup.stepLimit > 5; onClicked: setupSheet.setup.decreaseStepLimit() }
                            PelButton { role: "secondary"; text: "+"; enabled: setupSheet.setup.stepLimit < 100; onClicked: setupSheet.setup.increaseStepLimit() }
                        }
                    }
                }
            }
        }
    }
}
