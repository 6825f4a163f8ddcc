import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Work

// One run another computer shares: its state, goal, approval, plan, steps, changes, summary
// and error, all shown as plain text. While on screen its model keeps asking for refreshes.
Rectangle {
    id: root
    objectName: "work.run"
    property WorkPhoneViewModel list
    property string runId
    // Made for this page; owned by it.
    readonly property var page: list ? list.makeRun(runId, root) : null
    readonly property var t: page ? page.copy : ({})
    signal back()
    color: PelColor.surfaceCanvas
    Accessible.name: page ? page.navigationTitle : ""

    Binding {
        target: root.page
        property: "onScreen"
        when: root.page !== null
        value: root.current && root.windowShown
    }
    readonly property bool current: StackView.status === StackView.Active
    readonly property bool windowShown: Window.window !== null && Window.window.visible

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            spacing: PelSpace.s
            PlusRowButton {
                objectName: "work-back"
                text: root.t.back !== undefined ? root.t.back : ""
                systemImage: "chevron.backward"
                onClicked: root.back()
            }
            Text {
                objectName: "work.run.navtitle"
                Layout.fillWidth: true
                text: root.page ? root.page.navigationTitle : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: PelFont.title3
                color: PelColor.textPrimary
                Accessible.role: Accessible.Heading
            }
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: !root.page || !root.page.exists ? missing : root.page.refreshing ? refreshingPage : details
        }
    }

    Component {
        id: missing
        Item {
            PelEmptyState {
                objectName: "work.run.missing"
                anchors.centerIn: parent
                systemImage: "folder"
                title: root.t.noRunSelected
            }
        }
    }
    Component {
        id: refreshingPage
        Item {
            PlusForm {
                width: parent.width
                PlusBusy {
                    objectName: "work.refreshing"
                    width: parent.width
                    text: root.t.refreshing
                }
            }
        }
    }
    Component {
        id: details
        Flickable {
            contentHeight: form.implicitHeight
            clip: true
            PlusForm {
                id: form
                width: parent.width
                readonly property var p: root.page
                // Header: the state, the goal, the newer-version line.
                Column {
                    width: parent.width
                    spacing: 12
                    WorkStateBadge { rawState: form.p.rawState }
                    Column {
                        objectName: "work.goal"
                        visible: form.p.goal.length > 0
                        width: parent.width
                        spacing: 4
                        Accessible.role: Accessible.StaticText
                        Accessible.name: root.t.goalLabel + ", " + form.p.goal
                        Text { text: root.t.goalLabel; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                        Text {
                            width: parent.width
                            text: form.p.goal
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: PelFont.body
                            color: PelColor.textPrimary
                        }
                    }
                    PlusStatusLine {
                        objectName: "work.newer"
                        visible: form.p.needsNewerVersion
                        width: parent.width
                        status: "info"
                        text: root.t.needsNewerVersion
                    }
                }
                // The approval: the card, or the line once it is answered.
                PlusStatusLine {
                    objectName: "work.approval.sent"
                    visible: form.p.showsApproval && form.p.approvalSent
                    width: parent.width
                    status: form.p.sentTone
                    text: form.p.sentText
                }
                WorkApprovalCardView {
                    visible: form.p.showsApproval && !form.p.approvalSent
                    width: parent.width
                    title: form.p.approvalTitle
                    detail: form.p.approvalDetail
                    busy: form.p.busy
                    note: form.p.cardNote
                    onApprove: form.p.approve()
                    onDeny: form.p.deny()
                }
                Column {
                    objectName: "work.plan"
                    visible: form.p.plan.count > 0
                    width: parent.width
                    spacing: 6
                    PlusHeader { title: form.p.planHeader }
                    Repeater {
                        model: form.p.plan
                        delegate: Text {
                            required property string line
                            width: parent.width
                            text: line
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: PelFont.body
                            color: PelColor.textPrimary
                        }
                    }
                }
                Column {
                    objectName: "work.steps"
                    visible: form.p.steps.count > 0
                    width: parent.width
                    spacing: 6
                    PlusHeader { title: root.t.steps }
                    Repeater {
                        model: form.p.steps
                        delegate: Item {
                            id: step
                            required property string title
                            required property string status
                            width: parent.width
                            implicitHeight: stepRow.implicitHeight
                            height: implicitHeight
                            WorkStepRowView { id: stepRow; width: parent.width; title: step.title; status: step.status }
                        }
                    }
                }
                Column {
                    objectName: "work.changes"
                    visible: form.p.changes.count > 0
                    width: parent.width
                    spacing: 6
                    PlusHeader { title: root.t.changes }
                    Repeater {
                        model: form.p.changes
                        delegate: Column {
                            required property string path
                            required property string kindLine
                            required property string accessibleName
                            width: parent.width
                            spacing: 2
                            Accessible.role: Accessible.StaticText
                            Accessible.name: accessibleName
                            Text {
                                objectName: "work.change.path"
                                width: parent.width
                                text: path
                                textFormat: Text.PlainText
                                wrapMode: Text.WrapAnywhere
                                font: PelFont.callout
                                color: PelColor.textPrimary
                            }
                            Text { text: kindLine; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                        }
                    }
                }
                Column {
                    visible: form.p.hasSummary
                    width: parent.width
                    spacing: 6
                    PlusHeader { title: root.t.summary }
                    Text {
                        objectName: "work.summary"
                        width: parent.width
                        text: form.p.summary
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: PelFont.body
                        color: PelColor.textPrimary
                    }
                }
                PlusStatusLine {
                    objectName: "work.error"
                    visible: form.p.hasError
                    width: parent.width
                    status: "danger"
                    text: form.p.error
                }
            }
        }
    }
}
