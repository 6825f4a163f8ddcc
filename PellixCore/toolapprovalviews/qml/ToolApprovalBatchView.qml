import QtQuick
import QtQuick.Controls
import Pel
import Pellix.ToolApproval

// The gate's pending batch: every call in it, one Approve or Deny for all. The reason field has
// the focus; Return does nothing and the buttons never take the focus, so no keystroke approves.
Rectangle {
    id: root
    palette: PelControls.palette
    required property ToolApprovalBatchModel model
    objectName: "tool-approval-batch"
    width: 460
    implicitWidth: 460
    implicitHeight: model.hasBatch ? column.implicitHeight + 32 : 1
    height: implicitHeight
    color: PelColor.surfaceElevated

    Connections {
        target: root.model
        function onBatchChanged() { reasonField.forceActiveFocus() }
    }

    Column {
        id: column
        visible: root.model.hasBatch
        x: 16; y: 16
        width: root.width - 32
        spacing: 12

        Row {
            spacing: 8
            PelSymbol {
                name: root.model.includesComputerUse ? "cursorarrow.click.2" : "checkmark.shield"
                pointSize: 22
                color: PelColor.statusWarning
                anchors.verticalCenter: parent.verticalCenter
            }
            Column {
                spacing: 2
                anchors.verticalCenter: parent.verticalCenter
                Text { text: root.model.title; font: PelFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
                Text { text: root.model.subtitle; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
            }
        }
        ScrollView {
            objectName: "tool-approval-batch-list"
            width: parent.width
            height: Math.min(calls.implicitHeight, 260)
            clip: true
            ScrollBar.vertical.policy: calls.implicitHeight > 260 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            Column {
                id: calls
                width: parent.width
                spacing: 12
                Repeater {
                    model: root.model.items
                    delegate: Column {
                        required property string toolName
                        required property string argumentsJSON
                        required property bool isComputerUse
                        required property string description
                        required property bool isLast
                        required property int index
                        width: calls.width
                        spacing: 12
                        ToolCallSummary {
                            objectName: "tool-call-" + index
                            width: parent.width
                            toolName: parent.toolName
                            argumentsJSON: parent.argumentsJSON
                            isComputerUse: parent.isComputerUse
                            description: parent.description
                        }
                        Rectangle { visible: !parent.isLast; width: parent.width; height: 1; color: PelColor.borderHairline }
                    }
                }
            }
        }
        TextField {
            background: PelFieldBackground {}
            id: reasonField
            objectName: "tool-approval-reason"
            width: parent.width
            focus: true
            placeholderText: qsTr("Reason if you deny (optional)")
            text: root.model.reason
            onTextEdited: root.model.reason = text
            Keys.onReturnPressed: (event) => event.accepted = true
            Keys.onEnterPressed: (event) => event.accepted = true
            Keys.onEscapePressed: root.model.deny()
        }
        Item {
            width: parent.width
            height: Math.max(hint.implicitHeight, approve.implicitHeight)
            Text {
                id: hint
                anchors.verticalCenter: parent.verticalCenter
                text: root.model.hint
                textFormat: Text.PlainText
                font: PelFont.caption
                color: PelColor.textSecondary
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                PelButton {
                    objectName: "tool-approval-batch-deny"
                    text: qsTr("Deny")
                    role: "secondary"
                    focusPolicy: Qt.NoFocus
                    onClicked: root.model.deny()
                }
                PelButton {
                    id: approve
                    objectName: "tool-approval-batch-approve"
                    text: qsTr("Approve")
                    role: "primary"
                    focusPolicy: Qt.NoFocus
                    onClicked: root.model.approve()
                }
            }
        }
    }
}
