import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.ShareViews

// One possible private detail: its kind, a preview, whether it is masked, and the two buttons
// that decide it (the one matching its state is the prominent one).
Column {
    id: root
    property var finding
    property ShareReviewModel review
    objectName: "share.finding." + finding.key
    spacing: 8
    topPadding: 4
    bottomPadding: 4
    Accessible.role: Accessible.Grouping
    Accessible.name: finding.spoken

    Text {
        text: root.finding.name
        textFormat: Text.PlainText
        font: PelFont.headline
        color: PelColor.textPrimary
    }
    Rectangle {
        width: parent.width
        height: preview.implicitHeight + 16
        radius: 10
        color: PelColor.codeBg
        Text {
            id: preview
            x: 8; y: 8
            width: parent.width - 16
            text: root.finding.preview
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.monoBody
            color: PelColor.textPrimary
        }
    }
    PelStatusPill { status: root.finding.pillStatus; text: root.finding.pill }
    Flow {
        width: parent.width
        spacing: 8
        PelButton {
            objectName: "share.finding.mask"
            role: root.finding.masked ? "primary" : "secondary"
            text: ShareTexts.text("mask")
            Accessible.name: root.finding.maskLabel
            Accessible.checked: root.finding.masked
            onClicked: root.review.setMaskedByKey(root.finding.key, true)
        }
        PelButton {
            objectName: "share.finding.keep"
            role: root.finding.masked ? "secondary" : "primary"
            text: ShareTexts.text("keep")
            Accessible.name: root.finding.keepLabel
            Accessible.checked: !root.finding.masked
            onClicked: root.review.setMaskedByKey(root.finding.key, false)
        }
    }
}
