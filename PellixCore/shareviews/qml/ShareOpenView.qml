import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ShareViews

// Opening a pasted or received link; the result as a card, a pack row or an error.
Item {
    id: root
    objectName: "share.open"
    property ShareOpenScreen screen
    // The pack row was followed: the caller pushes the pack screen.
    signal packRequested()
    property ShareReportSheet report: null
    Component.onCompleted: if (screen) screen.appeared()

    function showReport(id) {
        if (root.report) root.report.destroy()
        root.report = root.screen.makeReportSheet(id, root)
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        PlusForm {
            id: form
            width: scroller.width
            height: Math.max(implicitHeight, scroller.height)

            Text {
                width: parent.width
                text: ShareTexts.text("openTitle")
                textFormat: Text.PlainText
                font: PelFont.title2
                color: PelColor.textPrimary
                Accessible.role: Accessible.Heading
            }
            PlusBody { width: parent.width; text: ShareTexts.text("openIntro") }
            TextArea {
                id: field
                objectName: "share.open.field"
                width: parent.width
                height: Math.max(28, implicitHeight)
                wrapMode: TextEdit.WrapAnywhere
                textFormat: TextEdit.PlainText
                font: PelFont.body
                Accessible.name: ShareTexts.text("openPasteLabel")
                PelPlaceholderText { text: ShareTexts.text("openPastePrompt"); visible: field.text.length === 0 }
                text: root.screen.text
                onTextChanged: if (text !== root.screen.text) root.screen.text = text
            }
            PlusRowButton {
                objectName: "share.open.paste"
                text: ShareTexts.text("paste")
                systemImage: "doc.on.clipboard"
                onClicked: root.screen.paste()
            }
            PelButton {
                objectName: "share.open.go"
                fullWidth: true
                text: ShareTexts.text("open")
                enabled: root.screen.canOpen
                onClicked: root.screen.openLink()
            }

            PlusBusy {
                objectName: "share.open.loading"
                visible: root.screen.resultCase === "loading"
                width: parent.width
                text: ShareTexts.text("openLoading")
            }
            PlusStatusLine {
                objectName: "share.open.error"
                visible: root.screen.resultCase === "error"
                width: parent.width
                status: "danger"
                text: root.screen.errorText
            }

            // The conversation card: a summary only; the content is read in the browser.
            ColumnLayout {
                objectName: "share.open.card"
                visible: root.screen.resultCase === "conversation"
                width: parent.width
                spacing: PelSpace.s
                Text { text: root.screen.kindLine; textFormat: Text.PlainText; font: PelFont.subheadline; color: PelColor.textSecondary }
                Text {
                    objectName: "share.open.title"
                    Layout.fillWidth: true
                    text: root.screen.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.headline
                    color: PelColor.textPrimary
                }
                Text { objectName: "share.open.count"; text: root.screen.countText; textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary }
                PlusNote { visible: root.screen.expiryText !== ""; Layout.fillWidth: true; text: root.screen.expiryText }
                PlusNote { Layout.fillWidth: true; text: ShareTexts.text("openBrowserHint") }
                OpenInBrowserButton { link: root.screen.link; actions: root.screen.actions; enabled: root.screen.actions !== null }
            }

            // The pack row.
            ShareRowButton {
                objectName: "share.open.pack"
                visible: root.screen.resultCase === "pack"
                width: parent.width
                systemImage: "shippingbox"
                title: root.screen.packHeading
                subtitle: root.screen.title
                onClicked: root.packRequested()
            }

            PlusRowButton {
                objectName: "share.open.report"
                visible: root.screen.reportID !== ""
                text: ShareTexts.text("report")
                systemImage: "flag"
                onClicked: root.showReport(root.screen.reportID)
            }
        }
    }

    Popup {
        objectName: "share.report.popup"
        visible: root.report !== null
        modal: true
        anchors.centerIn: parent
        width: Math.max(480, Math.min(root.width, 560))
        height: Math.max(520, Math.min(root.height, 600))
        onClosed: if (root.report) { root.report.destroy(); root.report = null }
        contentItem: ShareReportSheetView {
            sheet: root.report
            onClose: { if (root.report) { root.report.destroy(); root.report = null } }
        }
    }
}
