import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.CloudAgentViews

// The hub: by availability an empty state, the sign-in note, the consent, or the main form.
AgentsPage {
    id: root
    objectName: "agents.screen"
    property AgentsScreens screens
    readonly property AgentsHubModel hub: screens ? screens.hub : null
    readonly property var t: hub ? hub.texts : ({})
    title: t.title || ""
    Component.onCompleted: if (hub) hub.appeared()
    StackView.onActivated: if (hub) hub.appeared()

    function push(component, properties) { root.stack.push(component, properties) }

    PelEmptyState {
        objectName: "agents.hidden"
        visible: root.hub && root.hub.screen === "hidden"
        width: parent.width
        systemImage: "clock.badge.checkmark"
        title: root.t.title || ""
    }
    PlusIntro {
        objectName: "agents.signedout"
        visible: root.hub && root.hub.screen === "notSignedIn"
        width: parent.width
        systemImage: "clock.badge.checkmark"
        message: root.t.signInNeeded || ""
        tint: PelColor.textSecondary
    }
    AgentsConsentView {
        visible: root.hub && root.hub.screen === "needsConsent"
        width: parent.width
        hub: root.hub
        onDeclined: if (root.stack && root.stack.depth > 1) root.stack.pop()
    }

    Column {
        objectName: "agents.main"
        visible: root.hub && root.hub.screen === "available"
        width: parent.width
        spacing: PelSpace.m

        PlusBanner {
            objectName: "agents.banner"
            visible: root.hub.banner !== ""
            width: parent.width
            status: "info"
            message: root.hub.banner
            bannerId: "agents.banner"
            dismissTitle: root.t.ok
            onDismiss: function() { root.hub.dismissBanner() }
        }
        Column {
            visible: root.hub.failureText !== ""
            width: parent.width
            spacing: PelSpace.s
            PlusStatusLine { objectName: "agents.failure"; width: parent.width; status: "danger"; text: root.hub.failureText }
            PlusRowButton { objectName: "agents.retry"; text: root.t.refresh; systemImage: "arrow.clockwise"; onClicked: root.hub.refresh() }
        }
        PlusIntro {
            objectName: "agents.intro"
            width: parent.width
            systemImage: "clock.badge.checkmark"
            message: root.t.intro || ""
        }
        PlusNote { objectName: "agents.privacy"; width: parent.width; text: root.t.privacyReminder || "" }

        PelListRow {
            id: approvalsRow
            objectName: "agents.approvals.row"
            width: parent.width
            systemImage: "checkmark.shield"
            title: root.t.approvalsRow || ""
            subtitle: root.hub.approvalsSubtitle
            tint: root.hub.approvalsWaiting ? PelColor.statusWarning : PelColor.accentFill
            // Over the whole row: a child of the row lands in its trailing part, which takes no room.
            MouseArea {
                parent: approvalsRow
                anchors.fill: parent
                onClicked: root.push(approvalsPage, { model: root.screens.approvals() })
            }
        }

        PlusHeader { title: root.t.jobsHeader || "" }
        PlusBody { objectName: "agents.jobs.empty"; visible: root.hub.jobsEmpty; width: parent.width; text: root.t.jobsEmpty || "" }
        PlusRowButton {
            objectName: "agents.add"
            text: root.t.addJob || ""
            systemImage: "plus"
            enabled: root.hub.addEnabled
            onClicked: root.push(editorPage, { model: root.screens.editor("") })
        }
        PlusNote { objectName: "agents.limitnote"; width: parent.width; text: root.hub.limitNote }

        Repeater {
            model: root.hub.jobs
            delegate: Column {
                id: job
                required property var modelData
                width: parent.width
                spacing: PelSpace.xs
                Column {
                    objectName: "agents.job." + job.modelData.id
                    width: parent.width
                    spacing: 4
                    Accessible.role: Accessible.StaticText
                    Accessible.name: job.modelData.name
                    Text { width: parent.width; text: job.modelData.name; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.headline; color: PelColor.textPrimary }
                    Text { width: parent.width; text: job.modelData.schedule; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.footnote; color: PelColor.textSecondary }
                    PelStatusPill { visible: job.modelData.paused; status: "warning"; text: root.t.paused || "" }
                    Text { visible: text !== ""; width: parent.width; text: job.modelData.runState; textFormat: Text.PlainText; font: PelFont.footnote; color: PelColor.textSecondary }
                    Text { visible: text !== ""; width: parent.width; text: job.modelData.lastRun; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.footnote; color: PelColor.textSecondary }
                    Text { width: parent.width; text: job.modelData.tools; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.footnote; color: PelColor.textSecondary }
                }
                PlusRowButton {
                    objectName: "agents.job.runs." + job.modelData.id
                    text: root.t.runs || ""
                    systemImage: "list.bullet"
                    Accessible.name: job.modelData.runsLabel
                    onClicked: root.push(runsPage, { model: root.screens.runs(job.modelData.id) })
                }
                PlusRowButton {
                    objectName: "agents.job.edit." + job.modelData.id
                    text: root.t.edit || ""
                    systemImage: "pencil"
                    Accessible.name: job.modelData.editLabel
                    onClicked: root.push(editorPage, { model: root.screens.editor(job.modelData.id) })
                }
                PlusRowButton {
                    objectName: "agents.job.toggle." + job.modelData.id
                    text: job.modelData.toggleTitle
                    systemImage: job.modelData.toggleSymbol
                    Accessible.name: job.modelData.toggleLabel
                    onClicked: root.hub.toggle(job.modelData.id)
                }
                PlusRowButton {
                    objectName: "agents.job.delete." + job.modelData.id
                    text: root.t["delete"] || ""
                    systemImage: "trash"
                    destructive: true
                    Accessible.name: job.modelData.deleteLabel
                    onClicked: root.hub.askDelete(job.modelData.id)
                }
            }
        }

        PlusHeader { title: root.t.deviceHeader || "" }
        PlusBody {
            objectName: root.hub.deviceRegistered ? "agents.device.registered" : "agents.device.notregistered"
            width: parent.width
            text: root.hub.deviceText
        }
        PlusRowButton { objectName: "agents.device.reset"; text: root.t.deviceReset || ""; systemImage: "key.horizontal"; onClicked: root.hub.askReset() }
        PlusNote { visible: root.hub.devices.length > 0; width: parent.width; text: root.t.devicesOtherHeader || "" }
        Repeater {
            model: root.hub.devices
            delegate: RowLayout {
                id: device
                required property var modelData
                objectName: "agents.device.row." + device.modelData.id
                width: parent.width
                Text { Layout.fillWidth: true; text: device.modelData.text; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.body; color: PelColor.textPrimary }
                PelButton {
                    visible: device.modelData.removable
                    role: "destructive"
                    text: root.t.deviceRemove || ""
                    Accessible.name: device.modelData.removeLabel
                    onClicked: root.hub.removeDevice(device.modelData.id)
                }
            }
        }
        PlusStatusLine { visible: root.hub.devicesLimitShown; width: parent.width; status: "warning"; text: root.t.devicesLimit || "" }
    }

    AgentsConfirmation {
        objectName: "agents.delete.confirm"
        shown: root.hub !== null && root.hub.deletingId !== ""
        title: root.t.deleteTitle || ""
        message: root.t.deleteBody || ""
        confirmTitle: root.t.deleteConfirm || ""
        cancelTitle: root.t.cancel || ""
        onConfirmed: root.hub.confirmDelete()
        onCancelled: root.hub.cancelDelete()
    }
    AgentsConfirmation {
        objectName: "agents.reset.confirm"
        shown: root.hub !== null && root.hub.confirmingReset
        title: root.t.deviceResetTitle || ""
        message: root.t.deviceResetBody || ""
        confirmTitle: root.t.deviceResetConfirm || ""
        cancelTitle: root.t.cancel || ""
        onConfirmed: root.hub.confirmReset()
        onCancelled: root.hub.cancelReset()
    }

    Component { id: editorPage; AgentJobEditorView { stack: root.stack } }
    Component { id: runsPage; AgentRunsView { stack: root.stack; screens: root.screens } }
    Component { id: approvalsPage; AgentApprovalsView { stack: root.stack } }
}
