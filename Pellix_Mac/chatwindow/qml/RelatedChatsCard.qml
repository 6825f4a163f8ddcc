import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// Notes from other conversations close to the first message, offered as context.
Rectangle {
    id: root
    required property var screen
    objectName: "related-chats-card"
    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: PelColor.surfaceCanvas
    border.width: 1
    border.color: Qt.alpha(PelColor.accentFill, 0.3)

    ColumnLayout {
        id: column
        x: 16; y: 16
        width: root.width - 32
        spacing: 12
        RowLayout {
            Layout.fillWidth: true
            PelSymbol { name: "brain.head.profile"; color: PelColor.accentFill }
            Text { text: "Related Knowledge Found"; font: PelFont.headline; color: PelColor.accentFill; Layout.fillWidth: true }
            PelIconButton { objectName: "related-close"; systemImage: "xmark.circle.fill"; label: "Skip"; onClicked: root.screen.dismissRelatedCard() }
        }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "I found some related context from past conversations. Would you like me to use this as context?"
            font: PelFont.callout
            color: PelColor.textSecondary
        }
        Repeater {
            model: root.screen.relatedRows
            Rectangle {
                required property var modelData
                objectName: "related-row"
                implicitWidth: Math.min(rowContent.implicitWidth + 16, column.width)
                implicitHeight: rowContent.implicitHeight + 16
                radius: 8
                color: PelColor.surfaceElevated
                RowLayout {
                    id: rowContent
                    x: 8; y: 8
                    width: parent.width - 16
                    spacing: 8
                    PelSymbol { Layout.alignment: Qt.AlignTop; Layout.topMargin: 2; name: "doc.text"; color: PelColor.textSecondary }
                    ColumnLayout {
                        spacing: 2
                        Text { Layout.fillWidth: true; text: modelData.content; maximumLineCount: 2; elide: Text.ElideRight; wrapMode: Text.Wrap; font: PelFont.caption; color: PelColor.textPrimary; textFormat: Text.PlainText }
                        Text { text: modelData.sourceLine; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            PelButton { objectName: "related-skip"; text: "Skip"; role: "secondary"; Layout.fillWidth: true; Layout.preferredWidth: 1; onClicked: root.screen.dismissRelatedCard() }
            PelButton { objectName: "related-include"; text: "Include Context"; Layout.fillWidth: true; Layout.preferredWidth: 1; onClicked: root.screen.viewModel.injectRelatedContext() }
        }
    }
}
