import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.CloudAgentViews

// The approval requests in three tabs; each card shows the opened request as cleaned plain text.
AgentsPage {
    id: root
    objectName: "agents.approvals"
    property AgentApprovalsModel model
    readonly property var t: model ? model.texts : ({})
    title: t.title || ""
    Component.onCompleted: if (model) model.appeared()

    PlusBanner { objectName: "agents.approvals.banner"; visible: root.model.banner !== ""; width: parent.width; status: "info"; message: root.model.banner; bannerId: "agents.approvals.banner" }
    Row {
        objectName: "agents.approvals.tabs"
        spacing: PelSpace.xs
        Repeater {
            model: root.model.tabTitles
            delegate: PelButton {
                required property var modelData
                required property int index
                objectName: "agents.approvals.tab." + index
                role: root.model.tab === index ? "primary" : "secondary"
                text: modelData
                onClicked: root.model.tab = index
            }
        }
    }
    PelEmptyState { objectName: "agents.approvals.empty"; visible: root.model.cards.length === 0; width: parent.width; systemImage: "checkmark.shield"; title: root.model.emptyText }
    Repeater {
        model: root.model.cards
        delegate: Column {
            id: card
            required property var modelData
            objectName: "agents.proposal." + modelData.itemId
            width: parent.width
            spacing: PelSpace.s
            PlusStatusLine {
                objectName: card.modelData.state === "notForThisDevice" ? "agents.proposal.notfordevice" : card.modelData.state === "cantOpen" ? "agents.proposal.cantopen" : ""
                visible: card.modelData.state !== "ok"
                width: parent.width
                status: card.modelData.state === "cantOpen" ? "warning" : "info"
                text: card.modelData.stateText
            }
            Column {
                visible: card.modelData.state === "ok"
                width: parent.width
                spacing: PelSpace.s
                Text { width: parent.width; text: card.modelData.origin || ""; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.footnote; color: PelColor.textSecondary }
                PelStatusPill { visible: card.modelData.tab === 0; status: "warning"; text: card.modelData.expiry || "" }
                Text { text: root.t.summaryLabel || ""; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                Text { objectName: "agents.proposal.summary"; width: parent.width; text: card.modelData.summary || ""; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.headline; color: PelColor.textPrimary }
                Text { visible: (card.modelData.detail || "") !== ""; text: root.t.wantsTo || ""; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                Rectangle {
                    visible: (card.modelData.detail || "") !== ""
                    width: parent.width
                    height: literal.implicitHeight + 20
                    radius: 10
                    color: PelColor.codeBg
                    TextEdit {
                        id: literal
                        objectName: "agents.proposal.literal"
                        x: 10; y: 10
                        width: parent.width - 20
                        text: card.modelData.detail || ""
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        readOnly: true
                        selectByMouse: true
                        font: PelFont.monoBody
                        color: PelColor.textPrimary
                        Accessible.name: (root.t.wantsTo || "") + ": " + text
                    }
                }
                PlusNote { objectName: "agents.proposal.hosts"; visible: (card.modelData.hosts || "") !== ""; width: parent.width; text: card.modelData.hosts || "" }
            }
            PlusNote { objectName: "agents.proposal.consequence"; visible: card.modelData.tab === 0 && card.modelData.state === "ok"; width: parent.width; text: root.t.ifApproved || "" }
            PlusStatusLine { objectName: "agents.proposal.message"; visible: card.modelData.message !== ""; width: parent.width; status: "warning"; text: card.modelData.message }
            PlusStatusLine { objectName: "agents.proposal.notsent"; visible: card.modelData.notSent; width: parent.width; status: "warning"; text: root.t.notSent || "" }
            Row {
                visible: card.modelData.tab === 0 && card.modelData.state === "ok"
                spacing: 8
                PelButton {
                    objectName: "agents.proposal.approve"
                    role: "primary"
                    text: root.t.approve || ""
                    enabled: !card.modelData.working && card.modelData.jobKnown === true
                    Accessible.name: card.modelData.approveLabel || ""
                    onClicked: root.model.decide(card.modelData.itemId, true)
                }
                PelButton {
                    objectName: "agents.proposal.deny"
                    role: "secondary"
                    text: root.t.deny || ""
                    enabled: !card.modelData.working
                    Accessible.name: card.modelData.denyLabel || ""
                    onClicked: root.model.decide(card.modelData.itemId, false)
                }
            }
            PlusStatusLine { visible: card.modelData.tab === 0 && (card.modelData.unknownJobText || "") !== ""; width: parent.width; status: "warning"; text: card.modelData.unknownJobText || "" }
            PelStatusPill {
                objectName: "agents.proposal.decided"
                visible: card.modelData.tab === 1
                status: card.modelData.approved ? "success" : "info"
                text: card.modelData.approved ? (root.t.decidedApproved || "") : (root.t.decidedDenied || "")
            }
            PelStatusPill { objectName: "agents.proposal.expired"; visible: card.modelData.tab === 2; status: "info"; text: root.t.expired || "" }
        }
    }
    PlusNote { objectName: "agents.approvals.footer"; width: parent.width; text: root.t.footer || "" }
}
