import QtQuick
import QtQuick.Controls
import Pel
import Pellix.SharedViews

// A maximum reply length per model; an empty field is the model's own limit ("Auto").
Column {
    id: root
    required property MaxReplyLengthSettingsModel model
    objectName: "max-reply-length-section"
    spacing: PelSpace.s
    // Each showing starts from what is stored.
    Component.onCompleted: model.reload()

    PelSectionHeader { title: "Maximum reply length (Anthropic)" }
    Repeater {
        model: root.model
        delegate: Item {
            id: row
            required property int index
            required property string modelId
            required property string text
            required property bool autoNote
            width: root.width
            height: Math.max(field.implicitHeight, name.implicitHeight)
            Text {
                id: name
                anchors.left: parent.left
                anchors.right: row.autoNote ? note.left : field.left
                anchors.rightMargin: PelSpace.s
                anchors.verticalCenter: parent.verticalCenter
                text: row.modelId
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font: PelFont.footnote
                color: PelColor.textPrimary
            }
            Text {
                id: note
                objectName: "max-reply-length-auto-" + row.index
                visible: row.autoNote
                anchors.right: field.left
                anchors.rightMargin: PelSpace.s
                anchors.verticalCenter: parent.verticalCenter
                text: "Auto"
                textFormat: Text.PlainText
                font: PelFont.caption
                color: PelColor.statusWarning
            }
            TextField {
                background: PelFieldBackground {}
                id: field
                objectName: "max-reply-length-" + row.index
                anchors.right: unit.left
                anchors.rightMargin: PelSpace.s
                anchors.verticalCenter: parent.verticalCenter
                width: 90
                horizontalAlignment: TextInput.AlignRight
                placeholderText: "Auto"
                text: row.text
                inputMethodHints: Qt.ImhDigitsOnly
                Accessible.name: "Maximum reply length for " + row.modelId
                onTextEdited: {
                    const kept = root.model.edit(row.index, text)
                    if (text !== kept) text = kept
                }
            }
            Text {
                id: unit
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "tokens"
                textFormat: Text.PlainText
                font: PelFont.caption
                color: PelColor.textSecondary
            }
        }
    }
    Text {
        width: root.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: PelFont.caption
        color: PelColor.textSecondary
        text: "Automatic uses the most the model allows (up to 64,000 tokens for streamed replies). Lower it to limit long answers. A value above the model's limit is reduced to the limit."
    }
}
