import QtQuick
import QtQuick.Controls
import Pel

// API keys (kept in the Secret Service as they are typed) and the Ollama server.
Flickable {
    objectName: "settings-providers"
    contentHeight: column.implicitHeight + 2 * PelSpace.xl
    clip: true
    Column {
        id: column
        x: PelSpace.xl; y: PelSpace.xl
        width: parent.width - 2 * PelSpace.xl
        spacing: PelSpace.m
        Text { text: "Providers"; font: PelFont.title2; color: PelColor.textPrimary }
        Text { text: "API Keys"; font: PelFont.headline; color: PelColor.textSecondary }
        Repeater {
            model: [["OpenAI", "sk-…"], ["Anthropic", "sk-ant-…"], ["Google (Gemini)", "AIza…"], ["OpenRouter", "sk-or-…"]]
            delegate: Row {
                required property var modelData
                spacing: PelSpace.m
                Text { width: 140; text: modelData[0]; font: PelFont.callout; color: PelColor.textPrimary; anchors.verticalCenter: parent.verticalCenter }
                TextField { width: 280; placeholderText: modelData[1]; echoMode: TextInput.Password }
            }
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: "Keys are stored in your desktop's keychain (the Secret Service), never in a file."
            font: PelFont.caption; color: PelColor.textSecondary
        }
        Text { text: "Local Server"; font: PelFont.headline; color: PelColor.textSecondary; topPadding: PelSpace.m }
        Row {
            spacing: PelSpace.m
            Text { width: 140; text: "Ollama"; font: PelFont.callout; color: PelColor.textPrimary; anchors.verticalCenter: parent.verticalCenter }
            TextField { width: 280; placeholderText: "Host URL"; text: "http://localhost:11434" }
            Text { text: "Offline"; font: PelFont.caption; color: PelColor.textSecondary; anchors.verticalCenter: parent.verticalCenter }
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: "Run models locally using Ollama. Default: http://localhost:11434\nMake sure Ollama is running on the same network."
            font: PelFont.caption; color: PelColor.textSecondary
        }
    }
}
