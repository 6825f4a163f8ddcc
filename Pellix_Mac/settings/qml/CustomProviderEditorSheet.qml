import QtQuick
import QtQuick.Controls
import Pel

// Adds or edits an OpenAI-compatible provider; Save writes, Cancel writes nothing.
SheetFrame {
    id: root
    property QtObject editor
    signal closed()
    objectName: "custom-provider-sheet"
    cardWidth: 560; cardHeight: 560
    Connections { target: root.editor; function onDismissed() { root.closed() } }
    Flickable {
        anchors.fill: parent
        anchors.bottomMargin: bar.height
        contentHeight: form.implicitHeight + 2 * PelSpace.l
        clip: true
        Column {
            id: form
            x: PelSpace.l; y: PelSpace.l
            width: parent.width - 2 * PelSpace.l
            spacing: PelSpace.s
            Text { text: root.editor ? root.editor.title : ""; font: PelFont.title3; color: PelColor.textPrimary; textFormat: Text.PlainText }
            PelSectionHeader { title: "Provider Details" }
            TextField {
                background: PelFieldBackground {}
                objectName: "custom-provider-name"; width: parent.width; placeholderText: "e.g. My LM Studio"
                text: root.editor ? root.editor.name : ""; onTextEdited: root.editor.name = text
            }
            TextField {
                background: PelFieldBackground {}
                objectName: "custom-provider-url"; width: parent.width; placeholderText: "http://localhost:1234/v1"
                text: root.editor ? root.editor.baseURL : ""; onTextEdited: root.editor.baseURL = text
            }
            Text { width: parent.width; wrapMode: Text.WordWrap; text: "Enter the OpenAI-compatible API base URL.\nExample: http://localhost:1234/v1"; font: PelFont.caption; color: PelColor.textSecondary }
            Text { visible: text !== ""; width: parent.width; wrapMode: Text.WordWrap; text: root.editor ? root.editor.clearTextWarning : ""; font: PelFont.caption; color: PelColor.statusWarning; textFormat: Text.PlainText }
            PelSwitch {
                objectName: "provider.turnedOn"
                visible: root.editor && root.editor.isEditing
                text: "Turned on"
                checked: root.editor ? root.editor.isEnabled : true
                onToggled: root.editor.isEnabled = checked
            }
            Text {
                visible: root.editor && root.editor.isEditing
                width: parent.width; wrapMode: Text.WordWrap
                text: "A provider that is turned off is kept but receives nothing: no chat, agent or model list is sent to it. A restored backup that came without a passphrase brings its providers back turned off."
                font: PelFont.caption; color: PelColor.textSecondary
            }
            PelSectionHeader { title: "Authentication"; topPadding: PelSpace.s }
            TextField {
                background: PelFieldBackground {}
                objectName: "custom-provider-key"; width: parent.width; placeholderText: "Leave blank if not required"
                echoMode: TextInput.Password
                enabled: root.editor && !root.editor.isKeychainBusy
                text: root.editor ? root.editor.apiKey : ""; onTextEdited: root.editor.apiKey = text
            }
            Text { width: parent.width; wrapMode: Text.WordWrap; text: "Leave blank if the server doesn't require authentication (e.g. local Ollama with OpenAI-compat mode)."; font: PelFont.caption; color: PelColor.textSecondary }
            PelSectionHeader { title: "Verify Connection"; topPadding: PelSpace.s }
            Row {
                spacing: PelSpace.s
                PelButton {
                    objectName: "custom-provider-test"; role: "secondary"; text: "Test Connection"
                    enabled: root.editor && root.editor.canTest
                    onClicked: root.editor.testConnection()
                }
                BusyIndicator { running: root.editor && root.editor.isTesting; visible: running; width: 24; height: 24 }
            }
            Row {
                visible: root.editor && root.editor.testMessage !== ""
                spacing: 6
                PelSymbol {
                    name: root.editor && root.editor.testSucceeded ? "checkmark.circle.fill" : "xmark.circle.fill"
                    color: root.editor && root.editor.testSucceeded ? PelColor.statusSuccess : PelColor.statusDanger
                }
                Text { objectName: "custom-provider-test-result"; text: root.editor ? root.editor.testMessage : ""; font: PelFont.callout; color: PelColor.textPrimary; textFormat: Text.PlainText }
            }
            PelSectionHeader { title: "Examples"; topPadding: PelSpace.s }
            Text { text: "Compatible Services"; font.pixelSize: PelFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary }
            Repeater {
                model: root.editor ? root.editor.examples : []
                delegate: Column {
                    required property var modelData
                    width: form.width
                    spacing: 1
                    Text { text: modelData.name; font: PelFont.caption; color: PelColor.textPrimary; textFormat: Text.PlainText }
                    TextEdit {
                        textFormat: TextEdit.PlainText
                        width: parent.width; readOnly: true; selectByMouse: true
                        text: modelData.baseURL; font: PelFont.caption; color: PelColor.textSecondary
                    }
                }
            }
            Text { visible: text !== ""; width: parent.width; wrapMode: Text.WordWrap; text: root.editor ? root.editor.errorText : ""; font: PelFont.caption; color: PelColor.statusDanger; textFormat: Text.PlainText }
        }
    }
    Rectangle {
        id: bar
        anchors.bottom: parent.bottom
        width: parent.width; height: 56
        color: PelColor.surfaceContent
        Row {
            anchors.right: parent.right; anchors.rightMargin: PelSpace.l; anchors.verticalCenter: parent.verticalCenter
            spacing: PelSpace.s
            BusyIndicator {
                objectName: "custom-provider-keychain-busy"
                running: root.editor && root.editor.isKeychainBusy; visible: running
                width: 24; height: 24; anchors.verticalCenter: parent.verticalCenter
            }
            PelButton { objectName: "custom-provider-cancel"; role: "secondary"; text: "Cancel"; onClicked: root.editor.cancel() }
            PelButton { objectName: "custom-provider-save"; text: "Save"; enabled: root.editor && root.editor.canSave; onClicked: root.editor.save() }
        }
    }
}
