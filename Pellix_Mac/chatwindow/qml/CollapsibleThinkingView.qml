import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// The model's reasoning above its reply: open while it streams, closed once it ends.
Rectangle {
    id: root
    required property string thinkingContent
    required property bool isStreaming
    required property string collapsedTitle
    // Set once when the block is made (open while streaming), then the block's own.
    property bool isExpanded: false
    Component.onCompleted: isExpanded = isStreaming
    property real pulseOpacity: 0.6
    objectName: "thinking-block"
    visible: thinkingContent.length > 0
    implicitHeight: visible ? column.implicitHeight : 0
    radius: 12
    color: isStreaming ? Qt.alpha(PelColor.accentFill, 0.06) : Qt.alpha(PelColor.surfaceElevated, 0.7)
    border.width: 1
    border.color: isStreaming ? Qt.alpha(PelColor.accentFill, 0.15) : "transparent"

    // The reasoning's first words can make the block a moment before the row learns that it is
    // reasoning (both arrive in one update): it opens then, as if it had been made streaming.
    onIsStreamingChanged: {
        if (isStreaming) {
            isExpanded = true
            return
        }
        isExpanded = false
        pulseOpacity = 0.6
    }
    Behavior on implicitHeight { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
        AbstractButton {
            id: header
            objectName: "thinking-header"
            Layout.fillWidth: true
            Accessible.name: root.isStreaming ? "Thinking" : root.collapsedTitle
            onClicked: root.isExpanded = !root.isExpanded
            contentItem: RowLayout {
                spacing: 6
                PelSymbol {
                    Layout.leftMargin: 12
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    name: "brain.head.profile"
                    color: root.isStreaming ? PelColor.accentFill : PelColor.textSecondary
                    opacity: root.isStreaming ? root.pulseOpacity : 1
                    SequentialAnimation on opacity {
                        running: root.isStreaming
                        loops: Animation.Infinite
                        NumberAnimation { from: 0.6; to: 1.0; duration: 800; easing.type: Easing.InOutQuad }
                        NumberAnimation { from: 1.0; to: 0.6; duration: 800; easing.type: Easing.InOutQuad }
                    }
                }
                Text {
                    objectName: "thinking-title"
                    text: root.isStreaming ? "Thinking" : root.collapsedTitle
                    textFormat: Text.PlainText
                    font.pixelSize: PelFont.caption.pixelSize
                    font.weight: root.isStreaming ? Font.DemiBold : Font.Medium
                    color: root.isStreaming ? PelColor.accentFill : PelColor.textSecondary
                }
                Item { Layout.fillWidth: true }
                PelSymbol {
                    Layout.rightMargin: 12
                    name: root.isExpanded ? "chevron.up" : "chevron.down"
                    weight: "bold"
                    color: PelColor.textTertiary
                }
            }
        }
        Rectangle {
            visible: root.isExpanded
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            implicitHeight: 1
            color: PelColor.borderHairline
        }
        ScrollView {
            visible: root.isExpanded
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(body.implicitHeight, 200)
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            TextEdit {
                id: body
                objectName: "thinking-text"
                width: root.width
                padding: 12
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: root.thinkingContent
                textFormat: TextEdit.PlainText
                font: PelFont.caption
                color: PelColor.textSecondary
            }
        }
    }
}
