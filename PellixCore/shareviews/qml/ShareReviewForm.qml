import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ShareViews

// The review form: blocked, pending and failure lines, what the link reveals, the title and
// note, the content, the findings, the size, the expiry; the create button under it.
Item {
    id: root
    objectName: "share.review"
    property ShareReviewModel model
    // "Open Pellix Plus": the sheet shows the account screen.
    signal openPlusRequested()
    Component.onCompleted: model.appear()

    Flickable {
        id: scroller
        objectName: "share.review.scroller"
        anchors { top: parent.top; left: parent.left; right: parent.right; bottom: footer.top }
        contentWidth: width
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        PlusForm {
            id: form
            width: scroller.width
            height: Math.max(implicitHeight, scroller.height)

            // 1. blocked
            PlusStatusLine {
                objectName: "share.review.blocked"
                width: parent.width
                visible: root.model.blockedText.length > 0
                status: "warning"
                text: root.model.blockedText
            }
            ShareRowButton {
                objectName: "share.review.openplus"
                width: parent.width
                visible: root.model.showsOpenPlus
                systemImage: "sparkles"
                tint: PelColor.accentFill
                title: ShareTexts.text("openPlus")
                onClicked: root.openPlusRequested()
            }

            // 2. an earlier create never confirmed
            Column {
                objectName: "share.review.pending"
                width: parent.width
                spacing: PelSpace.s
                visible: root.model.showsPending
                PlusRowLabel {
                    title: ShareTexts.text("pendingTitle")
                    systemImage: "exclamationmark.triangle.fill"
                    Accessible.role: Accessible.Heading
                }
                PlusBody { width: parent.width; text: root.model.pendingBody }
                PlusRowButton {
                    objectName: "share.pending.retry"
                    text: ShareTexts.text("retry")
                    systemImage: "arrow.clockwise"
                    onClicked: root.model.resume()
                }
                PlusRowButton {
                    objectName: "share.pending.forget"
                    text: ShareTexts.text("pendingDiscard")
                    destructive: true
                    onClicked: root.model.startOver()
                }
            }

            // 3. the last failure
            Column {
                width: parent.width
                spacing: PelSpace.s
                visible: root.model.stageName === "failed"
                PlusStatusLine {
                    objectName: "share.review.failure"
                    width: parent.width
                    status: "warning"
                    text: root.model.failureText
                }
                PlusRowButton {
                    objectName: "share.failure.retry"
                    visible: root.model.failureIsUnconfirmed
                    text: ShareTexts.text("retry")
                    systemImage: "arrow.clockwise"
                    onClicked: root.model.resume()
                }
                PlusRowButton {
                    objectName: "share.failure.startover"
                    visible: root.model.failureIsUnconfirmed
                    text: ShareTexts.text("startOver")
                    onClicked: root.model.startOver()
                }
            }

            // 4. intro
            PlusBody { objectName: "share.review.intro"; width: parent.width; text: ShareTexts.text("intro") }
            PlusNote { width: parent.width; text: ShareTexts.text("neverIncluded") }

            // 5. title and note
            PlusHeader { width: parent.width; title: ShareTexts.text("titleAndNote") }
            TextArea {
                objectName: "share.review.title"
                width: parent.width
                PelPlaceholderText { text: ShareTexts.text("titleLabel") }
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font: PelFont.body
                text: root.model.title
                onTextChanged: if (text !== root.model.title) root.model.title = text
            }
            TextArea {
                objectName: "share.review.note"
                width: parent.width
                PelPlaceholderText { text: ShareTexts.text("noteLabel") }
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font: PelFont.body
                text: root.model.notes
                onTextChanged: if (text !== root.model.notes) root.model.notes = text
            }

            // 6. content
            Repeater {
                model: root.model.contentSections
                delegate: ShareContentSection {
                    width: form.width - 2 * PelSpace.l
                    section: modelData
                    review: root.model
                }
            }

            // 7. findings
            PlusHeader { width: parent.width; title: ShareTexts.text("findingsHeading") }
            PlusStatusLine {
                objectName: "share.findings.none"
                width: parent.width
                visible: root.model.findingRows.length === 0
                status: "success"
                text: root.model.findingsSummary
            }
            Text {
                objectName: "share.findings.count"
                width: parent.width
                visible: root.model.findingRows.length > 0
                text: root.model.findingsSummary
                textFormat: Text.PlainText
                font: PelFont.subheadline
                color: PelColor.textPrimary
            }
            Repeater {
                model: root.model.findingRows
                delegate: ShareFindingRow {
                    width: form.width - 2 * PelSpace.l
                    finding: modelData
                    review: root.model
                }
            }

            // 8. size
            PlusHeader { width: parent.width; title: ShareTexts.text("meterHeading") }
            Column {
                objectName: "share.review.size"
                width: parent.width
                spacing: PelSpace.s
                PlusMeterBar {
                    width: parent.width
                    fraction: root.model.meter.fraction
                    tint: root.model.meter.tone === "danger" ? PelColor.statusDanger
                        : root.model.meter.tone === "warning" ? PelColor.statusWarning : PelColor.accentFill
                    Accessible.ignored: false
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: ShareTexts.text("meterHeading")
                    Accessible.description: root.model.meter.percent
                }
                Text {
                    width: parent.width
                    text: root.model.meter.text
                    textFormat: Text.PlainText
                    font: PelFont.body
                    color: PelColor.textPrimary
                }
                PlusNote { width: parent.width; visible: text.length > 0; text: root.model.meter.messages }
                PlusStatusLine {
                    width: parent.width
                    visible: root.model.meter.line.length > 0
                    status: root.model.meter.lineStatus
                    text: root.model.meter.line
                }
                Repeater {
                    model: root.model.problemLines
                    delegate: PlusStatusLine {
                        objectName: "share.problem." + modelData.id
                        width: parent.width
                        status: "danger"
                        text: modelData.text
                    }
                }
            }

            // 9. expiry
            PlusHeader { width: parent.width; title: ShareTexts.text("expiryHeading") }
            Column {
                objectName: "share.review.expiry"
                width: parent.width
                Repeater {
                    model: root.model.expiryOptions
                    delegate: RadioButton {
                        objectName: "share.review.expiry." + modelData.days
                        text: modelData.label
                        font: PelFont.body
                        checked: root.model.expiryDays === modelData.days
                        onToggled: if (checked) root.model.expiryDays = modelData.days
                        contentItem: PelControlText {}
                    }
                }
            }

            // 10. disclaimer
            PlusNote { objectName: "share.review.disclaimer"; width: parent.width; text: ShareTexts.text("findingsDisclaimer") }
        }
    }

    Rectangle {
        id: footer
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: footerColumn.implicitHeight + 2 * PelSpace.s
        color: PelColor.surfaceCanvas
        Column {
            id: footerColumn
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: PelSpace.m }
            spacing: 8
            PlusBusy {
                objectName: "share.review.sending"
                visible: root.model.stageName === "sending"
                text: ShareTexts.text("creating")
            }
            PelButton {
                objectName: "share.review.create"
                role: "primary"
                fullWidth: true
                text: ShareTexts.text("create")
                enabled: root.model.canCreate
                onClicked: root.model.createTapped()
            }
        }
    }

    // Sharing kept secrets asks first; dismissing it returns to the review.
    Dialog {
        id: confirmation
        objectName: "share.confirm"
        modal: true
        anchors.centerIn: parent
        width: Math.min(root.width - 2 * PelSpace.l, 420)
        visible: root.model.stageName === "confirming"
        closePolicy: Popup.CloseOnEscape
        padding: PelSpace.m
        header: PelDialogTitle { text: ShareTexts.text("confirmTitle") }
        onClosed: if (root.model.stageName === "confirming") root.model.backFromConfirm()
        contentItem: ColumnLayout {
            spacing: PelSpace.m
            Text {
                Layout.fillWidth: true
                text: root.model.confirmBody
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.body
                color: PelColor.textPrimary
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: PelSpace.s
                PelButton {
                    objectName: "share.confirm.back"
                    role: "secondary"
                    text: ShareTexts.text("confirmBack")
                    onClicked: root.model.backFromConfirm()
                }
                PelButton {
                    objectName: "share.confirm.go"
                    role: "destructive"
                    text: ShareTexts.text("confirmGo")
                    onClicked: root.model.confirmKept()
                }
            }
        }
    }
}
