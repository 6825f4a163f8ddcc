import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Settings

// One saved prompt's title, category, tags and content; Save writes it, Cancel writes nothing.
SheetFrame {
    id: root
    property QtObject editor
    objectName: "prompt-editor-sheet"
    cardWidth: 520; cardHeight: 480

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: PelSpace.l
        spacing: PelSpace.s
        RowLayout {
            Layout.fillWidth: true
            Button { objectName: "prompt-editor-cancel"; text: "Cancel"; onClicked: root.editor.cancel() }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.editor ? root.editor.navigationTitle : ""
                textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary
            }
            Button {
                objectName: "prompt-editor-save"
                text: "Save"
                enabled: root.editor && root.editor.canSave
                onClicked: root.editor.save()
            }
        }
        Text {
            objectName: "prompt-editor-gone"
            visible: root.editor && root.editor.promptGone
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "This prompt was deleted elsewhere, so the edit was not saved."
            textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.statusDanger
        }
        Button {
            objectName: "prompt-editor-save-new"
            visible: root.editor && root.editor.promptGone
            text: "Save as New Prompt"
            onClicked: root.editor.saveAsNew()
        }
        PelSectionHeader { title: "Details" }
        GridLayout {
            Layout.fillWidth: true
            columns: 2
            Label { text: "Title" }
            TextField {
                background: PelFieldBackground {}
                objectName: "prompt-editor-title"
                Layout.fillWidth: true
                placeholderText: "Prompt name"
                text: root.editor ? root.editor.title : ""
                onTextChanged: if (root.editor && text !== root.editor.title) root.editor.title = text
            }
            Label { text: "Category" }
            ComboBox {
                objectName: "prompt-editor-category"
                Layout.fillWidth: true
                model: root.editor ? root.editor.categories : []
                currentIndex: root.editor ? root.editor.categories.indexOf(root.editor.category) : -1
                onActivated: (index) => root.editor.category = root.editor.categories[index]
            }
            Label { text: "Tags" }
            TextField {
                background: PelFieldBackground {}
                objectName: "prompt-editor-tags"
                Layout.fillWidth: true
                placeholderText: "comma separated"
                text: root.editor ? root.editor.tagsText : ""
                onTextChanged: if (root.editor && text !== root.editor.tagsText) root.editor.tagsText = text
            }
        }
        PelSectionHeader { title: "Content" }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 150
            radius: 6
            color: PelColor.surfaceContent
            border.width: 1; border.color: PelColor.borderHairline
            clip: true
            ScrollView {
                anchors.fill: parent; anchors.margins: 6
                TextArea {
                    PelWheelRelay {}
                    objectName: "prompt-editor-content"
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    background: null
                    text: root.editor ? root.editor.content : ""
                    onTextChanged: if (root.editor && text !== root.editor.content) root.editor.content = text
                }
            }
        }
    }
}
