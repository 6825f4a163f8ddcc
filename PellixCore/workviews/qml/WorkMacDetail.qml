import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Work

// The Work detail pane: the run column (banner, folders, composer or run) beside the changes.
Rectangle {
    id: root
    required property WorkDetailModel detail
    readonly property var copy: WorkViewText.copy
    objectName: "work.detail"
    color: PelColor.surfaceCanvas

    PelEmptyState {
        objectName: "work.noproject"
        anchors.centerIn: parent
        visible: !root.detail.hasProject
        systemImage: "folder.badge.gearshape"
        title: root.copy.noProjectSelected
    }

    RowLayout {
        anchors.fill: parent
        visible: root.detail.hasProject
        spacing: 0

        ScrollView {
            id: runScroll
            objectName: "work.runScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 380
            contentWidth: availableWidth
            ColumnLayout {
                width: runScroll.availableWidth - 32
                x: 16
                y: 16
                spacing: 12

                Text {
                    objectName: "work.title"
                    text: root.detail.navigationTitle
                    textFormat: Text.PlainText
                    font: PelFont.headline
                    color: PelColor.textPrimary
                    Accessible.role: Accessible.Heading
                }
                PlusBanner {
                    visible: root.detail.banner !== ""
                    status: "info"
                    message: root.detail.banner
                    bannerId: "work.banner"
                    dismissTitle: root.copy.ok
                    onDismiss: function() { root.detail.dismissBanner() }
                }
                WorkFolderChips { detail: root.detail }

                // The composer of a new run.
                ColumnLayout {
                    objectName: "work.composer"
                    visible: !root.detail.showsRun
                    Layout.fillWidth: true
                    spacing: 12
                    Text {
                        text: root.copy.goalLabel
                        textFormat: Text.PlainText
                        font: PelFont.caption
                        color: PelColor.textSecondary
                    }
                    TextArea {
                        objectName: "work-goal"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 110
                        padding: 8
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        font: PelFont.title3
                        color: PelColor.textPrimary
                        text: root.detail.goal
                        onTextChanged: if (text !== root.detail.goal) root.detail.goal = text
                        Accessible.name: root.copy.goalLabel
                        background: Rectangle { radius: 14; color: PelColor.surfaceInset }
                    }
                    PlusNote {
                        objectName: "work.goalHint"
                        visible: root.detail.showsGoalHint
                        Layout.fillWidth: true
                        text: root.copy.goalPlaceholder
                    }
                    RowLayout {
                        spacing: 8
                        Text {
                            text: root.copy.chooseAssistant
                            textFormat: Text.PlainText
                            font: PelFont.body
                            color: PelColor.textPrimary
                        }
                        ComboBox {
                            objectName: "work-agent"
                            Layout.minimumWidth: 200
                            model: root.detail.agents
                            textRole: "name"
                            valueRole: "agentId"
                            currentIndex: root.detail.agentIndex
                            displayText: currentIndex < 0 ? "" : currentText
                            onActivated: index => root.detail.agentId = root.detail.agents[index].agentId
                        }
                    }
                    PelButton {
                        objectName: "work-make-plan"
                        role: "primary"
                        implicitWidth: Math.max(140, implicitContentWidth + 32)
                        Layout.minimumHeight: 28
                        text: root.copy.makePlan
                        enabled: root.detail.canMakePlan
                        onClicked: root.detail.makePlan()
                    }
                    PlusNote {
                        objectName: "work.noAgent"
                        visible: root.detail.agents.length === 0
                        Layout.fillWidth: true
                        text: root.copy.noAgent
                    }
                }

                // The selected run.
                ColumnLayout {
                    objectName: "work.run"
                    visible: root.detail.showsRun
                    Layout.fillWidth: true
                    spacing: 12
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            text: root.copy.goalLabel
                            textFormat: Text.PlainText
                            font: PelFont.caption
                            color: PelColor.textSecondary
                        }
                        Item { Layout.fillWidth: true }
                        WorkStateBadge { rawState: root.detail.runState }
                    }
                    Text {
                        objectName: "work.goal"
                        Layout.fillWidth: true
                        text: root.detail.runGoal
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: PelFont.title3
                        color: PelColor.textPrimary
                    }
                    PlusBusy {
                        objectName: "work.planning"
                        visible: root.detail.runState === "planning"
                        text: root.copy.planning
                    }
                    ColumnLayout {
                        objectName: "work.plan"
                        visible: root.detail.planLines.length > 0
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            text: root.detail.planHeader
                            textFormat: Text.PlainText
                            font: PelFont.subheadline
                            color: PelColor.textSecondary
                        }
                        Repeater {
                            model: root.detail.planLines
                            delegate: Text {
                                required property string modelData
                                Layout.fillWidth: true
                                text: modelData
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: PelFont.body
                                color: PelColor.textPrimary
                            }
                        }
                    }
                    RowLayout {
                        visible: root.detail.runState === "planReady"
                        spacing: 8
                        PelButton {
                            objectName: "work-run-plan"
                            role: "primary"
                            Layout.minimumHeight: 28
                            text: root.copy.runPlan
                            onClicked: root.detail.runPlan()
                        }
                        PelButton {
                            objectName: "work-discard"
                            role: "destructive"
                            text: root.copy.discard
                            onClicked: root.detail.discard()
                        }
                    }
                    ColumnLayout {
                        objectName: "work.steps"
                        visible: root.detail.steps.length > 0
                        Layout.fillWidth: true
                        spacing: 2
                        Repeater {
                            model: root.detail.steps
                            delegate: WorkStepRowView {
                                required property var modelData
                                Layout.fillWidth: true
                                title: modelData.title
                                status: modelData.status
                            }
                        }
                    }
                    WorkApprovalCardView {
                        visible: root.detail.hasApproval
                        Layout.fillWidth: true
                        title: root.detail.approvalTitle
                        detail: root.detail.approvalDetail
                        note: root.detail.approvalNote
                        onApprove: root.detail.approve()
                        onDeny: root.detail.deny()
                    }
                    ColumnLayout {
                        objectName: "work.summary"
                        visible: root.detail.summary !== ""
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            text: root.copy.summary
                            textFormat: Text.PlainText
                            font: PelFont.subheadline
                            color: PelColor.textSecondary
                        }
                        TextEdit {
                            Layout.fillWidth: true
                            readOnly: true
                            selectByMouse: true
                            text: root.detail.summary
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            font: PelFont.body
                            color: PelColor.textPrimary
                        }
                    }
                    PlusStatusLine {
                        objectName: "work.error"
                        visible: root.detail.error !== ""
                        Layout.fillWidth: true
                        status: "danger"
                        text: root.detail.error
                    }
                    RowLayout {
                        objectName: "work.controls"
                        spacing: 8
                        Repeater {
                            model: root.detail.controls
                            delegate: PelButton {
                                required property string modelData
                                readonly property var spec: ({
                                    pause: { role: "secondary", id: "work-pause", act: () => root.detail.pause() },
                                    resume: { role: "secondary", id: "work-resume", act: () => root.detail.resume() },
                                    stop: { role: "destructive", id: "work-stop", act: () => root.detail.stop() },
                                    newRun: { role: "secondary", id: "work-new-run", act: () => root.detail.newRun() }
                                })[modelData]
                                objectName: spec.id
                                role: spec.role
                                text: root.copy[modelData]
                                onClicked: spec.act()
                            }
                        }
                    }
                    PlusNote {
                        objectName: "work.phoneApproved"
                        visible: root.detail.approvedFromPhone
                        text: root.copy.phone
                    }
                }
            }
        }
        Rectangle { Layout.fillHeight: true; width: 1; color: PelColor.borderHairline }
        ScrollView {
            id: changesScroll
            Layout.fillHeight: true
            Layout.minimumWidth: 280
            Layout.preferredWidth: 340
            Layout.maximumWidth: 420
            contentWidth: availableWidth
            WorkChangesColumn {
                x: 16
                y: 16
                width: changesScroll.availableWidth - 32
                column: root.detail.changesColumn
            }
        }
    }
}
