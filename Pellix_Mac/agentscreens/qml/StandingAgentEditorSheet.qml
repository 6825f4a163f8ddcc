import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// One standing agent's task, model, schedule and folder trigger; Save writes, Cancel nothing.
AgentSheetCard {
    id: root
    property QtObject editor
    objectName: "standing-editor-sheet"
    minimumWidth: 460; minimumHeight: 420
    preferredWidth: 520; preferredHeight: 600

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: form.implicitHeight + 2 * PelSpace.l
            clip: true
            Column {
                id: form
                x: PelSpace.l; y: PelSpace.m
                width: parent.width - 2 * PelSpace.l
                spacing: PelSpace.s

                PelSectionHeader { title: "Agent" }
                TextField {
                    background: PelFieldBackground {}
                    objectName: "standing-editor-name"; width: parent.width; placeholderText: "Name"
                    text: root.editor ? root.editor.name : ""; onTextEdited: root.editor.name = text
                }
                Text { text: "Task"; font: AppFont.caption; color: PelColor.textSecondary }
                ScrollView {
                    width: parent.width; height: 90
                    background: Rectangle { color: "transparent"; border.width: 1; border.color: Qt.alpha(PelColor.textSecondary, 0.3) }
                    TextArea {
                        PelWheelRelay {}
                        objectName: "standing-editor-task"
                        textFormat: TextEdit.PlainText; wrapMode: TextEdit.Wrap; font: AppFont.body
                        text: root.editor ? root.editor.goal : ""
                        onTextChanged: if (root.editor && text !== root.editor.goal) root.editor.goal = text
                    }
                }

                PelSectionHeader { title: "Model"; topPadding: PelSpace.s }
                ComboBox {
                    id: providerBox
                    objectName: "standing-editor-provider"
                    width: parent.width
                    model: root.editor ? root.editor.providers : []
                    textRole: "label"; valueRole: "id"
                    // An id that is no entry shows no entry until one is picked.
                    currentIndex: root.editor ? root.editor.providers.findIndex(p => p.id === root.editor.providerId) : -1
                    displayText: currentIndex < 0 ? "Provider" : currentText
                    onActivated: root.editor.chooseProvider(currentValue)
                }
                TextField {
                    background: PelFieldBackground {}
                    objectName: "standing-editor-model"; width: parent.width; placeholderText: "Model"
                    text: root.editor ? root.editor.model : ""; onTextEdited: root.editor.model = text
                }

                PelSectionHeader { title: "Schedule"; topPadding: PelSpace.s }
                ComboBox {
                    objectName: "standing-editor-frequency"
                    width: parent.width
                    model: [{id: "daily", label: "Daily"}, {id: "weekly", label: "Weekly"}]
                    textRole: "label"; valueRole: "id"
                    currentIndex: root.editor && root.editor.frequency === "weekly" ? 1 : 0
                    onActivated: root.editor.frequency = currentValue
                }
                RowLayout {
                    width: parent.width
                    Text { Layout.fillWidth: true; text: "Preferred hour: " + (root.editor ? root.editor.preferredHour : 8) + ":00"; font: AppFont.body; color: PelColor.textPrimary; textFormat: Text.PlainText }
                    PelButton { role: "secondary"; text: "−"; enabled: root.editor && root.editor.preferredHour > 0; onClicked: root.editor.preferredHour = root.editor.preferredHour - 1 }
                    PelButton { role: "secondary"; text: "+"; enabled: root.editor && root.editor.preferredHour < 23; onClicked: root.editor.preferredHour = root.editor.preferredHour + 1 }
                }
                Text { text: "Also run when files change in"; font: AppFont.caption; color: PelColor.textSecondary }
                ComboBox {
                    id: folderBox
                    objectName: "standing-editor-folder"
                    width: parent.width
                    model: root.editor ? root.editor.folderOptions : []
                    textRole: "label"; valueRole: "id"
                    // A folder no longer watched shows no entry and is kept.
                    currentIndex: root.editor ? root.editor.folderOptions.findIndex(f => f.id === root.editor.triggerFolderId) : 0
                    displayText: currentIndex < 0 ? "" : currentText
                    onActivated: root.editor.triggerFolderId = currentValue
                    delegate: ItemDelegate {
                        required property var modelData
                        width: folderBox.width
                        contentItem: Text { text: modelData.label; textFormat: Text.PlainText; color: PelColor.textPrimary; font: AppFont.body }
                    }
                }
                Text { objectName: "standing-editor-note"; width: parent.width; text: root.editor ? root.editor.folderNote : ""; font: AppFont.caption; color: PelColor.textSecondary; wrapMode: Text.Wrap; textFormat: Text.PlainText }
                Text {
                    objectName: "standing-editor-error"
                    visible: root.editor && root.editor.errorText !== ""
                    width: parent.width; text: root.editor ? root.editor.errorText : ""
                    font: AppFont.caption; color: PelColor.statusDanger; wrapMode: Text.Wrap; textFormat: Text.PlainText
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: PelColor.borderHairline }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            PelButton { role: "secondary"; text: "Cancel"; onClicked: root.editor.cancel() }
            Item { Layout.fillWidth: true }
            PelButton {
                objectName: "standing-editor-save"; role: "primary"; text: "Save"
                enabled: root.editor && root.editor.canSave
                onClicked: root.editor.save()
            }
        }
    }
    Shortcut { sequences: ["Return", "Enter"]; enabled: root.editor && root.editor.canSave; onActivated: root.editor.save() }
}
