import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ChatWindow
import Pellix.SharedViews

// Under the last reply: where its knowledge came from, then the suggested replies as chips.
ColumnLayout {
    id: root
    required property ChatScreenHandlers handlers
    spacing: 8

    KnowledgeSourcesRow {
        Layout.fillWidth: true
        model: root.handlers.knowledgeRow
    }

    Flickable {
        objectName: "suggested-replies"
        visible: root.handlers.suggestedReplies.length > 0
        Layout.fillWidth: true
        implicitHeight: chips.implicitHeight
        contentWidth: chips.implicitWidth
        flickableDirection: Flickable.HorizontalFlick
        clip: true
        Row {
            id: chips
            spacing: 8
            Repeater {
                model: root.handlers.suggestedReplies
                AbstractButton {
                    id: chip
                    required property string modelData
                    required property int index
                    objectName: "suggested-reply-" + index
                    Accessible.name: modelData
                    implicitWidth: label.implicitWidth + 24
                    implicitHeight: label.implicitHeight + 16
                    onClicked: root.handlers.chooseSuggestedReply(index)
                    background: Rectangle {
                        radius: height / 2
                        color: Qt.alpha(PelColor.accentFill, 0.1)
                        border.width: 1
                        border.color: Qt.alpha(PelColor.accentFill, 0.3)
                    }
                    contentItem: Text {
                        id: label
                        text: chip.modelData
                        font: PelFont.caption
                        color: PelColor.accentFill
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }
}
