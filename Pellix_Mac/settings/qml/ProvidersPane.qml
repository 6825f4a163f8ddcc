import QtQuick
import QtQuick.Controls
import Pel

// API keys (kept in the Secret Service as they are typed) and the Ollama server.
Flickable {
    id: root
    property QtObject settings
    property var customProviders
    objectName: "settings-providers"
    contentHeight: column.implicitHeight + 2 * PelSpace.xl
    clip: true
    Component.onCompleted: if (settings) settings.loadKeys()
    Column {
        id: column
        x: PelSpace.xl; y: PelSpace.xl
        width: parent.width - 2 * PelSpace.xl
        spacing: PelSpace.m
        Text { text: "Providers"; font: PelFont.title2; color: PelColor.textPrimary }
        Text { text: "API Keys"; font: PelFont.headline; color: PelColor.textSecondary }
        Repeater {
            model: [["openai", "OpenAI", "sk-…"], ["anthropic", "Anthropic", "sk-ant-…"],
                    ["gemini", "Google (Gemini)", "AIza…"], ["openrouter", "OpenRouter", "sk-or-…"]]
            delegate: Column {
                required property var modelData
                spacing: 2
                Row {
                    spacing: PelSpace.m
                    Text { width: 140; text: modelData[1]; font: PelFont.callout; color: PelColor.textPrimary; anchors.verticalCenter: parent.verticalCenter }
                    TextField {
                        objectName: "key-" + modelData[0]
                        width: 280; placeholderText: modelData[2]; echoMode: TextInput.Password
                        text: root.settings ? (root.settings.revision, root.settings.key(modelData[0])) : ""
                        onTextEdited: root.settings.setKey(modelData[0], text)
                    }
                }
                Text {
                    readonly property string error: root.settings ? (root.settings.revision, root.settings.keyError(modelData[0])) : ""
                    visible: error !== ""
                    leftPadding: 140 + PelSpace.m
                    text: error; font: PelFont.caption; color: PelColor.statusDanger
                }
            }
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: "Keys are stored in your desktop's keychain (the Secret Service), never in a file."
            font: PelFont.caption; color: PelColor.textSecondary
        }
        Text { text: "Custom Providers"; font: PelFont.headline; color: PelColor.textSecondary; topPadding: PelSpace.m }
        Text {
            visible: !root.customProviders || root.customProviders.rowCount() === 0
            text: "No custom providers. Any OpenAI-compatible server can be added."
            font: PelFont.caption; color: PelColor.textSecondary
        }
        Repeater {
            model: root.customProviders
            delegate: Column {
                required property string name
                required property string baseURL
                required property bool isEnabled
                required property bool sendsKeyInTheClear
                spacing: 2
                Text { text: name + (isEnabled ? "" : " (turned off)"); font: PelFont.callout; color: PelColor.textPrimary }
                Text { text: baseURL; font: PelFont.caption; color: PelColor.textSecondary }
                Text {
                    visible: sendsKeyInTheClear
                    text: "Plain http to a server off this network: its key travels unencrypted."
                    font: PelFont.caption; color: PelColor.statusWarning
                }
            }
        }
        Text { text: "Local Server"; font: PelFont.headline; color: PelColor.textSecondary; topPadding: PelSpace.m }
        Row {
            spacing: PelSpace.m
            Text { width: 140; text: "Ollama"; font: PelFont.callout; color: PelColor.textPrimary; anchors.verticalCenter: parent.verticalCenter }
            TextField {
                objectName: "ollama-host"
                width: 280; placeholderText: "Host URL"
                text: root.settings ? (root.settings.revision, root.settings.key("ollama")) : ""
                onTextEdited: root.settings.setKey("ollama", text)
            }
            Rectangle {
                width: 8; height: 8; radius: 4; anchors.verticalCenter: parent.verticalCenter
                color: root.settings && root.settings.ollamaConnected ? PelColor.statusSuccess : PelColor.textTertiary
            }
            Text {
                objectName: "ollama-status"
                text: root.settings && root.settings.ollamaConnected ? "Connected" : "Offline"
                font: PelFont.caption; anchors.verticalCenter: parent.verticalCenter
                color: root.settings && root.settings.ollamaConnected ? PelColor.statusSuccess : PelColor.textSecondary
            }
        }
        PelButton {
            role: "secondary"
            text: "Test Connection"
            enabled: root.settings && !root.settings.isCheckingOllama
            onClicked: root.settings.checkOllama()
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: "Run models locally using Ollama. Default: http://localhost:11434\nMake sure Ollama is running on the same network."
            font: PelFont.caption; color: PelColor.textSecondary
        }
    }
}
