import QtQuick
import QtQuick.Controls
import Pel
import Pellix.ToolApproval

// One request of the approval coordinator and the answers it allows. Nothing here takes the
// keyboard focus or answers on Return: typing meant for another window cannot approve.
Rectangle {
    id: root
    palette: PelControls.palette
    required property ToolApprovalSheetModel model
    objectName: "tool-approval-sheet"
    Accessible.role: Accessible.Dialog
    Accessible.name: qsTr("Allow this tool?")
    width: model.sheetWidth
    implicitWidth: model.sheetWidth
    implicitHeight: column.implicitHeight + 40
    height: implicitHeight
    color: PelColor.surfaceElevated
    focus: true
    Keys.onEscapePressed: root.model.answer("deny")

    Column {
        id: column
        x: 20; y: 20
        width: root.width - 40
        spacing: 14

        Row {
            spacing: 6
            PelSymbol { name: "hand.raised.fill"; pointSize: 15; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: qsTr("Allow this tool?")
                font: PelFont.headline
                color: PelColor.textPrimary
                Accessible.role: Accessible.Heading
            }
        }
        Text {
            width: parent.width
            text: root.model.sourceLine
            font: PelFont.subheadline
            color: PelColor.textSecondary
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Rectangle {
            width: parent.width
            implicitHeight: details.implicitHeight + 24
            height: implicitHeight
            radius: 12
            color: Qt.rgba(0.5, 0.5, 0.55, 0.12)
            Column {
                id: details
                x: 12; y: 12
                width: parent.width - 24
                spacing: 6
                Text {
                    width: parent.width
                    text: root.model.displayName
                    font.family: PelFont.body.family
                    font.pixelSize: PelFont.body.pixelSize > 0 ? PelFont.body.pixelSize : 13
                    font.weight: Font.DemiBold
                    color: PelColor.textPrimary
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
                Text {
                    visible: root.model.serverLine !== ""
                    text: root.model.serverLine
                    font: PelFont.footnote
                    color: PelColor.textSecondary
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "tool-approval-maintainer-label"
                    visible: root.model.maintainerLabel !== ""
                    text: root.model.maintainerLabel
                    font.family: PelFont.footnote.family
                    font.pixelSize: PelFont.footnote.pixelSize > 0 ? PelFont.footnote.pixelSize : 11
                    font.weight: Font.DemiBold
                    color: PelColor.statusWarning
                    textFormat: Text.PlainText
                }
                Text {
                    visible: root.model.hasFullText
                    text: qsTr("Code to run")
                    font: PelFont.footnote
                    color: PelColor.textSecondary
                }
                ApprovalScrollText {
                    objectName: "tool-approval-full-text"
                    visible: root.model.hasFullText
                    width: parent.width
                    maxHeight: 260
                    padding: 8
                    fill: Qt.rgba(0.5, 0.5, 0.55, 0.1)
                    text: root.model.fullText
                }
                ApprovalScrollText {
                    objectName: "tool-approval-summary"
                    visible: !root.model.hasFullText
                    width: parent.width
                    maxHeight: 140
                    text: root.model.summary
                }
                Text {
                    text: qsTr("Arguments")
                    font: PelFont.footnote
                    color: PelColor.textSecondary
                }
                ApprovalScrollText {
                    objectName: "tool-approval-arguments"
                    width: parent.width
                    maxHeight: 100
                    text: root.model.arguments
                }
            }
        }
        Text {
            width: parent.width
            text: root.model.reasonText
            textFormat: Text.PlainText
            font: PelFont.footnote
            color: PelColor.textSecondary
            wrapMode: Text.Wrap
        }
        Column {
            width: parent.width
            spacing: 8
            PelButton {
                objectName: "tool-approval-allow-once"
                text: qsTr("Allow once")
                role: "primary"
                fullWidth: true
                focusPolicy: Qt.NoFocus
                onClicked: root.model.answer("allowOnce")
            }
            PelButton {
                objectName: "tool-approval-always-tool"
                visible: root.model.choices.indexOf("alwaysAllow") >= 0
                text: qsTr("Always allow this tool")
                role: "secondary"
                fullWidth: true
                focusPolicy: Qt.NoFocus
                onClicked: root.model.answer("alwaysAllow")
            }
            PelButton {
                objectName: "tool-approval-always-server"
                visible: root.model.choices.indexOf("alwaysAllowServer") >= 0
                text: root.model.alwaysServerText
                role: "secondary"
                fullWidth: true
                focusPolicy: Qt.NoFocus
                onClicked: root.model.answer("alwaysAllowServer")
            }
            PelButton {
                objectName: "tool-approval-deny"
                text: qsTr("Don't allow")
                role: "tertiary"
                fullWidth: true
                focusPolicy: Qt.NoFocus
                onClicked: root.model.answer("deny")
            }
        }
    }
}
