import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// The notice a person agrees to before any chat text goes to the included provider. A view of
// one consent value; the presenter decides what the buttons mean and closes the sheet.
Rectangle {
    id: root
    // {hasProcessor, sentence, sent, kept, version}
    property var consent
    // Agreeing passes the version of the notice on screen.
    signal agreed(string version)
    signal declined()
    signal privacy()
    objectName: "included.consent"
    implicitWidth: 460
    implicitHeight: 480
    color: PelColor.surfaceCanvas
    readonly property bool hasProcessor: consent ? consent.hasProcessor : false

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        ColumnLayout {
            id: column
            objectName: "included.consent.column"
            width: Math.min(560, scroller.width) - 40
            x: (scroller.width - Math.min(560, scroller.width)) / 2 + 20
            y: 20
            spacing: 12

            PelSymbol { name: "sparkles"; pointSize: 30; color: PelColor.accentFill }
            Text {
                Layout.fillWidth: true
                text: root.consent ? root.consent.title : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.title2
                color: PelColor.textPrimary
                Accessible.role: Accessible.Heading
            }
            Text {
                objectName: "included.consent.sentence"
                visible: root.hasProcessor
                Layout.fillWidth: true
                text: root.consent ? root.consent.sentence : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.body
                color: PelColor.textPrimary
            }
            Text {
                objectName: "included.consent.sent"
                visible: root.hasProcessor
                Layout.fillWidth: true
                text: root.consent ? root.consent.sent : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.body
                color: PelColor.textPrimary
            }
            Text {
                objectName: "included.consent.kept"
                visible: root.hasProcessor
                Layout.fillWidth: true
                text: root.consent ? root.consent.kept : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.body
                color: PelColor.textPrimary
            }
            Text {
                objectName: "included.consent.textonly"
                visible: root.hasProcessor
                Layout.fillWidth: true
                text: root.consent ? root.consent.textOnly : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.body
                color: PelColor.textPrimary
            }
            PlusNote {
                objectName: "included.consent.change"
                visible: root.hasProcessor
                Layout.fillWidth: true
                text: root.consent ? root.consent.changeNote : ""
            }
            PlusStatusLine {
                objectName: "included.consent.noprocessor"
                visible: !root.hasProcessor
                Layout.fillWidth: true
                status: "warning"
                text: root.consent ? root.consent.needsProcessor : ""
            }
            PlusRowButton {
                objectName: "included.consent.privacy"
                Layout.fillWidth: true
                text: root.consent ? root.consent.privacyLink : ""
                systemImage: "hand.raised"
                onClicked: root.privacy()
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                PelButton {
                    objectName: "included.consent.agree"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 28
                    role: "primary"
                    fullWidth: true
                    enabled: root.hasProcessor
                    text: root.consent ? root.consent.agree : ""
                    onClicked: root.agreed(root.consent.version)
                }
                PelButton {
                    objectName: "included.consent.decline"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 28
                    role: "secondary"
                    fullWidth: true
                    text: root.consent ? root.consent.decline : ""
                    onClicked: root.declined()
                }
            }
        }
    }
}
