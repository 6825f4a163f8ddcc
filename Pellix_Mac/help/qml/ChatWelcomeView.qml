import QtQuick
import QtQuick.Layouts
import Pel

// The panel of a chat with no messages: a greeting, the suggestions this build can answer, and a
// note on tools. Nothing in it is pressable.
Item {
    id: root
    objectName: "chat-welcome-panel"
    required property QtObject help

    ColumnLayout {
        anchors.fill: parent
        spacing: 20
        Item { Layout.fillHeight: true; Layout.preferredHeight: 1 }
        PelSymbol { Layout.alignment: Qt.AlignHCenter; name: "sparkles"; pointSize: 44; color: PelColor.accentFill }
        Text { Layout.alignment: Qt.AlignHCenter; text: "How can I help?"; font.pixelSize: AppFont.title.pixelSize; color: PelColor.textPrimary }
        Text { Layout.alignment: Qt.AlignHCenter; text: "Ask anything, or try one of these:"; font.pixelSize: AppFont.callout.pixelSize; color: PelColor.textSecondary }
        GridLayout {
            objectName: "chat-welcome-chips"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            columns: 2
            rowSpacing: 10
            columnSpacing: 8
            Repeater {
                objectName: "chat-welcome-chip-list"
                model: root.help ? root.help.welcomeChips : []
                delegate: Rectangle {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 10
                    implicitHeight: chip.implicitHeight + 24
                    radius: 12
                    color: PelColor.surfaceElevated
                    border.width: 0.5
                    border.color: Qt.alpha(PelColor.textPrimary, 0.06)
                    RowLayout {
                        id: chip
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 8
                        PelSymbol { Layout.preferredWidth: 20; name: modelData.icon; pointSize: 13; color: PelColor.accentFill }
                        Text { Layout.fillWidth: true; text: modelData.label; textFormat: Text.PlainText; font.pixelSize: AppFont.callout.pixelSize; color: PelColor.textPrimary; wrapMode: Text.WordWrap; elide: Text.ElideRight; maximumLineCount: 2 }
                    }
                }
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            spacing: 6
            PelSymbol { name: "info.circle.fill"; pointSize: 11; color: PelColor.textSecondary }
            Text { text: "Tools work with most providers, including local on-device models"; font.pixelSize: AppFont.caption.pixelSize; color: PelColor.textTertiary }
        }
        Item { Layout.fillHeight: true; Layout.preferredHeight: 2 }
    }
}
