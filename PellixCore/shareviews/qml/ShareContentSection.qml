import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ShareViews

// One content section of the review form: the messages, the decision record, a pack's agents
// or personas, or the model-suggestion switch. Rows come whole from the model.
Column {
    id: root
    property var section
    property ShareReviewModel review
    spacing: 8

    PlusHeader { width: parent.width; visible: root.section.kind !== "suggest"; title: root.section.header || "" }

    // The decision record as it will be shared.
    Text {
        width: parent.width
        visible: root.section.kind === "decision" && (root.section.summary || "").length > 0
        text: root.section.summary || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.body
        color: PelColor.textPrimary
    }
    Repeater {
        model: root.section.kind === "decision" ? (root.section.lines || []) : []
        delegate: Text {
            width: root.width
            text: modelData
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.body
            color: PelColor.textPrimary
        }
    }

    // Messages, agents and personas.
    Repeater {
        model: root.section.rows || []
        delegate: Column {
            id: row
            readonly property var item: modelData
            readonly property bool isMessage: root.section.kind === "messages"
            objectName: (isMessage ? "share.message." : "share.pack.") + item.key
            width: root.width
            spacing: 8
            CheckBox {
                objectName: (row.isMessage ? "share.message.include." : "share.pack.include.") + row.item.key
                text: row.isMessage ? row.item.speaker : row.item.name
                font: PelFont.subheadline
                checked: row.item.included
                Accessible.name: row.item.includeLabel
                onToggled: root.review.setIncluded(row.item.key, checked)
                contentItem: PelControlText {}
            }
            PlusNote { width: parent.width; visible: !row.item.included; text: ShareTexts.text("leftOut") }
            Text {
                width: parent.width
                visible: row.item.included && row.isMessage
                text: row.item.body || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: row.item.expanded || !row.item.showsExpand ? 100000 : 4
                elide: Text.ElideRight
                font: PelFont.callout
                color: row.item.redacted ? PelColor.textSecondary : PelColor.textPrimary
            }
            Rectangle {
                width: parent.width
                visible: row.item.included && !row.isMessage
                height: instructions.implicitHeight + 16
                radius: 10
                color: PelColor.codeBg
                Text {
                    id: instructions
                    x: 8; y: 8
                    width: parent.width - 16
                    text: row.item.instructions || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: row.item.expanded || !row.item.showsExpand ? 100000 : 4
                    elide: Text.ElideRight
                    font: PelFont.monoBody
                    color: PelColor.textPrimary
                }
            }
            PlusNote { width: parent.width; visible: row.item.included && (row.item.attachmentsNote || "").length > 0; text: row.item.attachmentsNote || "" }
            PelStatusPill { visible: row.item.included && (row.item.findingsPill || "").length > 0; status: "warning"; text: row.item.findingsPill || "" }
            Flow {
                width: parent.width
                spacing: 8
                visible: row.item.included
                PelButton {
                    objectName: row.isMessage ? "share.message.expand." + row.item.key : ""
                    visible: row.item.showsExpand === true
                    role: "secondary"
                    text: row.item.expandLabel || ""
                    onClicked: root.review.toggleExpanded(row.item.key)
                }
                PelButton {
                    objectName: "share.message.redact." + row.item.key
                    visible: row.isMessage
                    role: "secondary"
                    text: row.item.redactTitle || ""
                    Accessible.name: row.item.redactLabel || ""
                    onClicked: root.review.setRedacted(row.item.key, !row.item.redacted)
                }
            }
        }
    }

    // The model suggestions of a pack.
    PelSwitch {
        objectName: root.section.kind === "suggest" ? "share.review.suggestmodels" : ""
        visible: root.section.kind === "suggest"
        text: root.section.title || ""
        font: PelFont.body
        checked: root.review.suggestModels
        onToggled: root.review.suggestModels = checked
    }
    PlusNote { width: parent.width; visible: root.section.kind === "suggest"; text: root.section.note || "" }
}
