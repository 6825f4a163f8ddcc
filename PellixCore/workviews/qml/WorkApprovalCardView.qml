import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.Work

// The approval a run waits for, with Approve and Deny; `busy` disables both.
Rectangle {
    id: root
    property string title
    property string detail
    property bool busy: false
    property var note: undefined  // a string, or undefined for none
    signal approve()
    signal deny()

    objectName: "work-approval-card"
    implicitHeight: column.implicitHeight + 24
    radius: 14
    color: PelColor.statusWarningSoft
    border.width: 1
    border.color: Qt.rgba(PelColor.statusWarning.r, PelColor.statusWarning.g, PelColor.statusWarning.b, 0.35)
    Accessible.role: Accessible.Grouping

    readonly property bool sideBySide: width - 24 >= approveButton.implicitWidth + denyButton.implicitWidth + 12

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        RowLayout {
            spacing: PelSpace.xs
            PelSymbol { name: "lock.fill"; color: PelColor.statusWarning }
            Text {
                text: WorkViewText.approvalNeeded
                textFormat: Text.PlainText
                font: PelFont.styled("subheadline", "bold")
                color: PelColor.statusWarning
            }
        }
        Text {
            objectName: "work.approval.title"
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.headline
            color: PelColor.textPrimary
        }
        Rectangle {
            objectName: "work.approval.detail"
            Layout.fillWidth: true
            implicitHeight: detailText.implicitHeight + 20
            radius: 10
            color: PelColor.codeBg
            Accessible.name: root.detail
            TextEdit {
                id: detailText
                anchors.fill: parent
                anchors.margins: 10
                text: root.detail
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: PelFont.mono
                color: PelColor.textPrimary
            }
        }
        PlusNote {
            objectName: "work.approval.note"
            visible: root.note !== undefined
            Layout.fillWidth: true
            text: root.note !== undefined ? root.note : ""
        }
        GridLayout {
            Layout.fillWidth: true
            columns: root.sideBySide ? 2 : 1
            columnSpacing: 12
            rowSpacing: 8
            PelButton {
                id: approveButton
                objectName: "work-approve"
                Layout.fillWidth: true
                Layout.minimumHeight: 28
                role: "primary"
                text: WorkViewText.approveTitle
                enabled: !root.busy
                onClicked: root.approve()
            }
            PelButton {
                id: denyButton
                objectName: "work-deny"
                Layout.fillWidth: true
                Layout.minimumHeight: 28
                role: "secondary"
                text: WorkViewText.denyTitle
                enabled: !root.busy
                onClicked: root.deny()
            }
        }
    }
}
