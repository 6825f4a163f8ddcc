import QtQuick
import QtQuick.Layouts
import Pel

// One card of the tips window: a white symbol on a tinted tile, a title over its text, and for a
// tool an example line.
Rectangle {
    id: root
    required property var card
    readonly property color tint: PelColor[card.tint] !== undefined ? PelColor[card.tint] : PelColor.accentFill
    implicitHeight: content.implicitHeight + 24
    radius: 14
    color: PelColor.surfaceElevated

    ColumnLayout {
        id: content
        x: 12
        y: 12
        width: root.width - 24
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Rectangle {
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                Layout.alignment: Qt.AlignVCenter
                radius: 8
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.lighter(root.tint, 1.15) }
                    GradientStop { position: 1; color: root.tint }
                }
                PelSymbol { anchors.centerIn: parent; name: root.card.icon; pointSize: 14; color: "white" }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text { Layout.fillWidth: true; text: root.card.title; textFormat: Text.PlainText; font.pixelSize: AppFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary; wrapMode: Text.Wrap }
                Text { Layout.fillWidth: true; text: root.card.text; textFormat: Text.PlainText; font.pixelSize: AppFont.caption.pixelSize; color: PelColor.textSecondary; wrapMode: Text.Wrap }
            }
        }
        Rectangle {
            visible: root.card.example !== undefined
            implicitWidth: example.implicitWidth + 20
            implicitHeight: example.implicitHeight + 12
            Layout.maximumWidth: content.width
            radius: 8
            color: Qt.alpha(root.tint, 0.08)
            RowLayout {
                id: example
                x: 10
                y: 6
                width: parent.width - 20
                spacing: 6
                PelSymbol { name: "text.bubble.fill"; pointSize: 11; color: Qt.alpha(root.tint, 0.7) }
                Text { Layout.fillWidth: true; text: root.card.example !== undefined ? root.card.example : ""; textFormat: Text.PlainText; font.pixelSize: AppFont.caption.pixelSize; font.italic: true; color: root.tint; wrapMode: Text.Wrap }
            }
        }
    }
}
