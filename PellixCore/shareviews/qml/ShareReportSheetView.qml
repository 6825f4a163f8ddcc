import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ShareViews

// The report sheet: a reason, at most 500 characters of details, and the result line.
Item {
    id: root
    objectName: "share.report"
    property ShareReportSheet sheet
    signal close()

    PlusForm {
        anchors.fill: parent
        visible: root.sheet !== null
        RowLayout {
            width: parent.width
            Text {
                Layout.fillWidth: true
                text: ShareTexts.text("report")
                textFormat: Text.PlainText
                font: PelFont.headline
                color: PelColor.textPrimary
            }
            PelTextButton { objectName: "share.report.cancel"; text: ShareTexts.text("cancel"); onClicked: root.close() }
        }
        PlusBody { width: parent.width; text: ShareTexts.text("reportBody") }
        Column {
            objectName: "share.report.reason"
            width: parent.width
            Repeater {
                model: root.sheet ? root.sheet.reasons : []
                delegate: RadioButton {
                    required property var modelData
                    objectName: "share.report.reason." + modelData.raw
                    checked: root.sheet.reason === modelData.raw
                    onToggled: root.sheet.reason = modelData.raw
                    contentItem: Text {
                        leftPadding: 28
                        text: parent.modelData.title
                        textFormat: Text.PlainText
                        font: PelFont.body
                        color: PelColor.textPrimary
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
        TextArea {
            id: details
            objectName: "share.report.details"
            width: parent.width
            height: Math.max(28, implicitHeight)
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            font: PelFont.body
            PelPlaceholderText { text: ShareTexts.text("reportDetails"); visible: details.text.length === 0 }
            text: root.sheet ? root.sheet.details : ""
            onTextChanged: if (root.sheet && text !== root.sheet.details) root.sheet.details = text
        }
        PelButton {
            objectName: "share.report.send"
            visible: root.sheet !== null && root.sheet.stage === "idle"
            fullWidth: true
            text: ShareTexts.text("reportSend")
            onClicked: root.sheet.send()
        }
        PlusBusy { visible: root.sheet !== null && root.sheet.stage === "sending"; width: parent.width; text: ShareTexts.text("loading") }
        PlusStatusLine {
            objectName: "share.report.result"
            visible: root.sheet !== null && root.sheet.stage === "done"
            width: parent.width
            status: "success"
            text: root.sheet ? root.sheet.sentence : ""
        }
        PlusRowButton {
            objectName: "share.report.done"
            visible: root.sheet !== null && root.sheet.stage === "done"
            text: ShareTexts.text("done")
            onClicked: root.close()
        }
        TextEdit {
            objectName: "share.report.takedown"
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            font: PelFont.footnote
            color: PelColor.textSecondary
            text: root.sheet ? root.sheet.takedownHint : ""
        }
    }
}
