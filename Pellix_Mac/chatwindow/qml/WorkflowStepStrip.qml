import QtQuick
import QtQuick.Controls
import Pel

// The workflow's steps in order, each pill its number, task and status; it scrolls sideways.
Flickable {
    id: root
    property var pills: []
    objectName: "workflow-step-strip"
    visible: pills.length > 0
    implicitHeight: visible ? row.implicitHeight + 12 : 0
    contentWidth: row.implicitWidth + 24
    flickableDirection: Flickable.HorizontalFlick
    clip: true
    function tint(tone) {
        // The step status colours: a design token or a named system colour.
        return ({ pelTextSecondary: PelColor.textSecondary, orange: "#FF9500", green: "#34C759", red: "#FF3B30" })[tone] ?? PelColor.textSecondary
    }
    Row {
        id: row
        x: 12; y: 6
        spacing: 6
        Repeater {
            model: root.pills
            delegate: Row {
                required property var modelData
                spacing: 6
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: pill.implicitWidth + 16; implicitHeight: pill.implicitHeight + 8; radius: height / 2
                    color: Qt.alpha(root.tint(modelData.tone), 0.12)
                    Row {
                        id: pill
                        anchors.centerIn: parent; spacing: 4
                        PelSymbol { name: modelData.symbol; pointSize: 10; color: root.tint(modelData.tone); anchors.verticalCenter: parent.verticalCenter }
                        Text { text: modelData.label; font: AppFont.caption; color: PelColor.textPrimary; textFormat: Text.PlainText }
                    }
                }
                PelSymbol { visible: !modelData.last; anchors.verticalCenter: parent.verticalCenter; name: "chevron.right"; pointSize: 10; color: PelColor.textTertiary }
            }
        }
    }
}
