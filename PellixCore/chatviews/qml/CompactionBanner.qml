import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ChatViews

// The progress chip while a summary is written and the notice chip; nothing when idle.
ColumnLayout {
    id: root
    required property CompactionViews compaction
    spacing: 4
    visible: !root.compaction.isEmpty

    Rectangle {
        objectName: "compaction-running"
        visible: root.compaction.running
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        implicitHeight: runningRow.implicitHeight + 16
        radius: 8
        color: Qt.alpha(PelColor.textPrimary, 0.05)
        Accessible.role: Accessible.StaticText
        Accessible.name: root.compaction.runningText
        RowLayout {
            id: runningRow
            anchors.fill: parent
            anchors.margins: 8
            spacing: 8
            BusyIndicator { implicitWidth: 24; implicitHeight: 24; running: root.compaction.running }
            Text {
                text: root.compaction.runningText
                textFormat: Text.PlainText
                font: PelFont.caption
                color: PelColor.textPrimary
            }
            Item { Layout.fillWidth: true }
        }
    }
    Rectangle {
        objectName: "compaction-notice"
        visible: root.compaction.hasNotice
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        implicitHeight: noticeRow.implicitHeight + 16
        radius: 8
        color: Qt.rgba(1, 0.584, 0, 0.12)
        RowLayout {
            id: noticeRow
            anchors.fill: parent
            anchors.margins: 8
            spacing: 8
            PelSymbol {
                Layout.alignment: Qt.AlignTop
                name: "exclamationmark.triangle.fill"
                color: PelColor.statusWarning
            }
            Text {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: root.compaction.notice
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.caption
                color: PelColor.textPrimary
            }
            PelButton {
                objectName: "compaction-dismiss"
                Layout.alignment: Qt.AlignTop
                role: "secondary"
                text: qsTr("Dismiss")
                onClicked: root.compaction.dismissNotice()
            }
        }
    }
}
