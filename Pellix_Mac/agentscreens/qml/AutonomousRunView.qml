import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ToolApproval
import Pellix.ChatWindow

// One run, live: its goal, the trace, the step waiting for an answer, Thinking… and Stop.
Item {
    id: root
    property QtObject run
    // The decoded pictures of the steps' screenshots.
    property var pictures: null
    signal back()
    objectName: "autonomous-run-view"

    // Shown again is not started again: the view model starts a run once.
    Component.onCompleted: if (run) run.shown()
    StackView.onActivated: if (run) run.shown()

    RowLayout {
        id: bar
        anchors { top: parent.top; left: parent.left; right: parent.right; margins: PelSpace.m }
        PelTextButton { objectName: "autonomous-run-back"; text: "‹ Back"; onClicked: root.back() }
        Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; text: "Autonomous Agent"; font: AppFont.headline; color: PelColor.textPrimary }
        PelTextButton {
            objectName: "autonomous-run-stop"
            visible: root.run && root.run.isRunning
            text: "Stop"; textColor: PelColor.statusDanger
            onClicked: root.run.stop()
        }
    }

    Flickable {
        anchors { top: bar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom; topMargin: PelSpace.s }
        contentHeight: sections.implicitHeight + PelSpace.l
        clip: true
        Column {
            id: sections
            x: PelSpace.l
            width: parent.width - 2 * PelSpace.l
            spacing: PelSpace.s

            PelSectionHeader { title: "Goal" }
            Text { objectName: "autonomous-run-goal"; width: parent.width; text: root.run ? root.run.goal : ""; font: AppFont.body; color: PelColor.textPrimary; wrapMode: Text.Wrap; textFormat: Text.PlainText }

            PelSectionHeader { visible: trace.count > 0; title: "Trace"; topPadding: PelSpace.s }
            Repeater {
                id: trace
                model: root.run ? root.run.steps : null
                delegate: Column {
                    id: step
                    required property string stepId
                    required property string planningNote
                    required property string toolName
                    required property bool declaresComplete
                    required property string symbol
                    required property string resultText
                    required property string outcome
                    required property string attachmentId
                    required property string attachmentData
                    objectName: "autonomous-step-" + stepId
                    width: sections.width
                    spacing: 4
                    topPadding: 2; bottomPadding: 2
                    Text { visible: step.planningNote !== ""; width: parent.width; text: step.planningNote; font: AppFont.caption; color: PelColor.textSecondary; wrapMode: Text.Wrap; textFormat: Text.PlainText }
                    Row {
                        visible: !step.declaresComplete
                        spacing: 6
                        PelSymbol { name: step.symbol; pointSize: 14; color: PelColor.textPrimary; anchors.verticalCenter: parent.verticalCenter }
                        Text { text: step.toolName; font.pixelSize: AppFont.callout.pixelSize; font.weight: Font.DemiBold; color: PelColor.textPrimary; textFormat: Text.PlainText }
                    }
                    Text {
                        objectName: "autonomous-step-result"
                        visible: !step.declaresComplete && step.outcome !== "pending"
                        width: parent.width
                        text: step.outcome === "result" ? step.resultText : step.outcome === "denied" ? "Denied" : "Waiting to run…"
                        font: AppFont.caption
                        color: step.outcome === "denied" ? PelColor.statusDanger : PelColor.textSecondary
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                    }
                    Loader {
                        active: !step.declaresComplete && step.attachmentId !== "" && root.pictures !== null
                        sourceComponent: CachedAttachmentImage { cache: root.pictures; attachmentId: step.attachmentId; base64Data: step.attachmentData }
                    }
                }
            }

            PelSectionHeader { visible: root.run && root.run.hasPendingStep; title: "Approval Needed"; topPadding: PelSpace.s }
            Column {
                objectName: "autonomous-approval-card"
                visible: root.run && root.run.hasPendingStep
                width: parent.width
                spacing: 8
                topPadding: 4; bottomPadding: 4
                ToolCallSummary { width: parent.width; toolName: root.run ? root.run.pendingToolName : ""; argumentsJSON: root.run ? root.run.pendingArguments : "" }
                Text { width: parent.width; text: "This action writes data or has a real-world effect — review before it runs."; font: AppFont.caption; color: PelColor.textSecondary; wrapMode: Text.Wrap }
                RowLayout {
                    // Only a run that waits is answered; a stopped one's left-over step is not.
                    visible: root.run && root.run.canAnswer
                    width: parent.width
                    PelButton { objectName: "autonomous-deny"; Layout.fillWidth: true; Layout.preferredWidth: 1; role: "destructive"; text: "Deny"; onClicked: root.run.askToDeny() }
                    PelButton { objectName: "autonomous-approve"; Layout.fillWidth: true; Layout.preferredWidth: 1; role: "primary"; text: "Approve"; onClicked: root.run.approve() }
                }
            }

            RowLayout {
                objectName: "autonomous-thinking"
                visible: root.run && root.run.showsThinking
                spacing: 8
                BusyIndicator { running: parent.visible; Layout.preferredWidth: 18; Layout.preferredHeight: 18 }
                Text { text: "Thinking…"; color: PelColor.textSecondary; font: AppFont.body }
            }

            Text {
                objectName: "autonomous-run-error"
                visible: root.run && root.run.errorMessage !== ""
                width: parent.width
                text: root.run ? root.run.errorMessage : ""
                font: AppFont.caption
                color: PelColor.statusDanger
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
        }
    }

    // "Deny this action?"
    Rectangle {
        anchors.fill: parent
        visible: root.run && root.run.showingDenySheet
        color: Qt.rgba(0, 0, 0, 0.35)
        MouseArea { anchors.fill: parent }
        Rectangle {
            anchors.centerIn: parent
            width: Math.min(340, parent.width - 2 * PelSpace.l)
            height: denyColumn.implicitHeight + 2 * PelSpace.l
            radius: PelRadius.l
            color: PelColor.surfaceCanvas
            Column {
                id: denyColumn
                x: PelSpace.l; y: PelSpace.l
                width: parent.width - 2 * PelSpace.l
                spacing: PelSpace.s
                Text { text: "Deny this action?"; font: AppFont.headline; color: PelColor.textPrimary }
                TextField {
                    background: PelFieldBackground {}
                    objectName: "autonomous-deny-reason"
                    width: parent.width; placeholderText: "Reason (optional)"
                    text: root.run ? root.run.denyReason : ""
                    onTextEdited: root.run.denyReason = text
                }
                RowLayout {
                    width: parent.width
                    Item { Layout.fillWidth: true }
                    PelButton { role: "secondary"; text: "Cancel"; onClicked: root.run.cancelDeny() }
                    PelButton { objectName: "autonomous-deny-confirm"; role: "destructive"; text: "Deny"; onClicked: root.run.confirmDeny() }
                }
            }
        }
    }
}
