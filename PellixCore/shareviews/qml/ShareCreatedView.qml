import QtQuick
import QtQuick.Controls
import Pel
import Pellix.ShareViews

// The link is ready: until when it works, the link itself, copying it, and Done. The link is
// plain text, not selectable: a mouse selection would put it on the X primary selection,
// unmarked and never cleared; "Copy link" is the way to take it.
Item {
    id: root
    objectName: "share.created"
    property ShareReviewModel model
    property ShareLinkActions actions
    signal done()

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        PlusForm {
            id: form
            width: scroller.width
            height: Math.max(implicitHeight, scroller.height)

            Row {
                spacing: PelSpace.s
                Accessible.role: Accessible.Heading
                Accessible.name: ShareTexts.text("createdTitle")
                PelSymbol { name: "checkmark.circle.fill"; color: PelColor.statusSuccess; pointSize: 22 }
                Text {
                    text: ShareTexts.text("createdTitle")
                    textFormat: Text.PlainText
                    font: PelFont.title3
                    color: PelColor.textPrimary
                }
            }
            PlusBody { objectName: "share.created.body"; width: parent.width; text: root.model.createdBody }

            PlusHeader { width: parent.width; title: ShareTexts.text("linkLabel") }
            Rectangle {
                width: parent.width
                height: linkText.implicitHeight + 16
                radius: 10
                color: PelColor.codeBg
                Text {
                    id: linkText
                    objectName: "share.created.link"
                    x: 8; y: 8
                    width: parent.width - 16
                    text: root.model.createdLink
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font: PelFont.mono
                    color: PelColor.textPrimary
                    Accessible.name: ShareTexts.text("linkLabel")
                    Accessible.description: root.model.createdLink
                }
            }
            PelButton {
                objectName: "share.created.copy"
                role: "secondary"
                symbol: "doc.on.doc"
                text: ShareTexts.text("copy")
                onClicked: root.model.copyLink()
            }
            PlusStatusLine {
                objectName: "share.created.copied"
                width: parent.width
                visible: root.model.copied
                status: "success"
                text: ShareTexts.text("copied")
            }
            PlusNote { width: parent.width; text: ShareTexts.text("linkNeverLeaves") }
            PelButton {
                objectName: "share.created.done"
                role: "primary"
                fullWidth: true
                text: ShareTexts.text("done")
                onClicked: root.done()
            }
        }
    }
}
