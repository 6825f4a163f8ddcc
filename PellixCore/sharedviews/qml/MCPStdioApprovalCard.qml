import QtQuick
import Pel

// A local server not approved on this computer: why it did not start, the exact command it
// would run, and "Trust and start". The screen that shows it draws its surroundings.
Column {
    id: root
    // What the card draws (MCPStdioApprovalCard of the server).
    property string commandLine
    // An approval of this server is under way.
    property bool busy: false
    signal trustAndStart()
    objectName: "mcp-stdio-approval-card"
    spacing: 6
    Accessible.role: Accessible.Grouping
    Accessible.name: "Needs your approval on this computer"

    Row {
        spacing: 4
        PelSymbol { name: "hand.raised.fill"; pointSize: PelFont.caption.pixelSize; color: PelColor.statusWarning; anchors.verticalCenter: parent.verticalCenter }
        Text {
            text: "Needs your approval on this computer"
            textFormat: Text.PlainText
            font: PelFont.styled("caption", "semibold")
            color: PelColor.statusWarning
        }
    }
    Text {
        width: root.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: PelFont.caption
        color: PelColor.textSecondary
        text: "This server has not been approved on this computer, so it was not started. It may have come from another device, or this computer has no record of ever starting it. Check the command below, and if you recognise it press Trust and start."
    }
    Rectangle {
        width: root.width
        height: command.implicitHeight + 12
        radius: 6
        color: Qt.alpha(PelColor.textSecondary, 0.12)
        TextEdit {
            id: command
            objectName: "mcp-stdio-command"
            x: 6; y: 6
            width: parent.width - 12
            text: root.commandLine
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: "monospace"
            font.pixelSize: PelFont.caption.pixelSize
            color: PelColor.textPrimary
            Accessible.name: "Command: " + root.commandLine
        }
    }
    PelButton {
        objectName: "mcp-stdio-trust-and-start"
        text: "Trust and start"
        role: "secondary"
        enabled: !root.busy
        onClicked: root.trustAndStart()
    }
}
