import QtQuick
import Pel
import Pellix.ToolApproval

// One call of a batch: its name, for computer use what it will do, and its arguments in full.
Column {
    id: root
    property string toolName
    property string argumentsJSON
    property bool isComputerUse: false
    property string description
    spacing: 4

    Row {
        spacing: 6
        PelSymbol {
            name: root.isComputerUse ? "cursorarrow.click.2" : "pencil.circle.fill"
            pointSize: 15
            color: PelColor.statusWarning
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: root.toolName
            font: PelFont.headline
            color: PelColor.statusWarning
            textFormat: Text.PlainText
        }
    }
    Text {
        visible: root.isComputerUse
        width: root.width
        text: root.description
        font: PelFont.body
        color: PelColor.textPrimary
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
    ApprovalScrollText {
        objectName: "tool-call-arguments"
        width: root.width
        maxHeight: 96
        text: root.argumentsJSON
    }
}
