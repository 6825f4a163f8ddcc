import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// "Configure Workflow": the pipeline's steps, each with its agent; Start or Save writes them.
Rectangle {
    id: root
    property QtObject sheet
    signal closed()
    objectName: "workflow-setup-sheet"
    color: Qt.rgba(0, 0, 0, 0.35)
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (w) => w.accepted = true }
    Connections { target: root.sheet; function onDismissed() { root.closed() } }
    Component.onCompleted: if (!sheet) closed()
    WorkflowStepStrip { id: strip; visible: false }

    Rectangle {
        anchors.centerIn: parent
        width: Math.max(Math.min(560, root.width - 2 * PelSpace.l), Math.min(520, root.width))
        height: Math.max(Math.min(620, root.height - 2 * PelSpace.l), Math.min(520, root.height))
        radius: PelRadius.l
        color: PelColor.surfaceCanvas
        clip: true

        RowLayout {
            id: bar
            anchors { top: parent.top; left: parent.left; right: parent.right; margins: PelSpace.m }
            PelButton { role: "secondary"; text: "Cancel"; onClicked: root.sheet.cancel() }
            Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; text: "Configure Workflow"; font: PelFont.headline; color: PelColor.textPrimary }
            PelButton {
                objectName: "workflow-setup-save"
                role: "primary"; text: root.sheet ? root.sheet.saveTitle : ""
                enabled: root.sheet && root.sheet.canSave
                onClicked: root.sheet.save()
            }
        }
        Text {
            id: blocked
            objectName: "workflow-setup-blocked"
            anchors { top: bar.bottom; horizontalCenter: parent.horizontalCenter }
            visible: root.sheet && root.sheet.blockedText !== ""
            height: visible ? implicitHeight : 0
            text: root.sheet ? root.sheet.blockedText : ""
            textFormat: Text.PlainText
            font: AppFont.callout; color: PelColor.statusWarning
        }

        Flickable {
            anchors { top: blocked.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
            contentHeight: form.implicitHeight + 2 * PelSpace.l
            clip: true
            ScrollBar.vertical: ScrollBar {}
            Column {
                id: form
                x: PelSpace.l; y: PelSpace.s
                width: parent.width - 2 * PelSpace.l
                spacing: PelSpace.s
                Column {
                    width: parent.width; spacing: 8; topPadding: 8; bottomPadding: 8
                    PelSymbol { anchors.horizontalCenter: parent.horizontalCenter; name: "arrow.triangle.branch"; pointSize: 24; color: PelColor.chart4 }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Sequential Pipeline"; font: AppFont.headline; color: PelColor.textPrimary }
                    Text {
                        width: parent.width; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter
                        text: "Define a series of steps that the AI will execute one after another. Each step's output feeds into the next. Assign a specific agent to a step, or leave it on Default to use this thread's provider and model."
                        font: AppFont.caption; color: PelColor.textSecondary
                    }
                }
                Text { text: "Workflow Pipeline"; font: PelFont.headline; color: PelColor.textPrimary }
                Repeater {
                    model: root.sheet
                    delegate: Column {
                        id: stepRow
                        required property int index
                        required property string stepId
                        required property int number
                        required property string taskDescription
                        required property string agentId
                        required property string agentLabel
                        required property string statusSymbol
                        required property string statusTone
                        required property bool showsRerunWarning
                        width: form.width; spacing: 6; topPadding: 2; bottomPadding: 2
                        RowLayout {
                            width: parent.width; spacing: 8
                            PelSymbol { name: stepRow.statusSymbol; pointSize: 11; color: strip.tint(stepRow.statusTone) }
                            Text { textFormat: Text.PlainText; text: stepRow.number + "."; color: PelColor.textSecondary }
                            TextField {
                                background: PelFieldBackground {}
                                Layout.fillWidth: true; placeholderText: "Step description"
                                text: stepRow.taskDescription
                                onTextEdited: root.sheet.setDescription(stepRow.index, text)
                            }
                            PelIconButton { systemImage: "chevron.up"; label: "Move up"; enabled: stepRow.index > 0; onClicked: root.sheet.moveStep(stepRow.index, stepRow.index - 1) }
                            PelIconButton { systemImage: "chevron.down"; label: "Move down"; enabled: stepRow.index < root.sheet.rowCount() - 1; onClicked: root.sheet.moveStep(stepRow.index, stepRow.index + 1) }
                            PelIconButton { systemImage: "trash"; label: "Remove step"; onClicked: root.sheet.removeStep(stepRow.stepId) }
                        }
                        ComboBox {
                            x: 36
                            width: Math.min(form.width - 36, 380)
                            model: root.sheet ? root.sheet.agentOptions : []
                            textRole: "label"; valueRole: "id"
                            displayText: stepRow.agentLabel
                            currentIndex: Math.max(0, indexOfValue(stepRow.agentId))
                            onActivated: root.sheet.setAgent(stepRow.index, currentValue)
                        }
                        Text {
                            x: 36
                            visible: stepRow.showsRerunWarning
                            text: "Will re-run — this step's result will be discarded"
                            font: AppFont.caption; color: PelColor.statusWarning
                        }
                    }
                }
                RowLayout {
                    width: parent.width
                    TextField { id: newStep; objectName: "workflow-setup-new-step"; Layout.fillWidth: true; placeholderText: "New Step"; background: PelFieldBackground {} }
                    PelIconButton { systemImage: "plus.circle.fill"; label: "Add step"; onClicked: { root.sheet.addStep(newStep.text); newStep.text = "" } }
                }
                Text {
                    visible: root.sheet && !root.sheet.hasAgents
                    width: parent.width; wrapMode: Text.Wrap
                    text: "No agents configured yet. Create agents to assign specific providers, models, and personas to individual steps — until then every step uses this thread's default provider and model."
                    font: AppFont.caption; color: PelColor.textSecondary
                }
            }
        }
    }
}
