import QtQuick
import Pel

// What leaves this computer when a cloud model is used, and the consent to it.
Rectangle {
    id: root
    signal accepted()
    signal declined()
    color: PelColor.surfaceCanvas
    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 40
        clip: true
        Column {
            id: column
            x: 20; y: 24
            width: parent.width - 40
            spacing: 16
            Text { text: "Your Data, Your Control"; font: PelFont.title2; color: PelColor.textPrimary; anchors.horizontalCenter: parent.horizontalCenter }
            Text {
                width: parent.width; wrapMode: Text.WordWrap; horizontalAlignment: Text.AlignHCenter
                text: "Pellix connects to third-party AI services to generate responses. Before using cloud-powered models, please review how your data is handled."
                font: PelFont.callout; color: PelColor.textSecondary
            }
            Text { text: "What Data Is Sent"; font: PelFont.headline; color: PelColor.textPrimary }
            Repeater {
                model: ["Chat messages you type", "Images you attach to messages", "System prompts & conversation context",
                        "Tool inputs and results, when you approve a tool",
                        "Parts of chats for memory and summaries, only if you switch on cloud models for background tasks"]
                delegate: Text { required property string modelData; text: "• " + modelData; font: PelFont.callout; color: PelColor.textPrimary; width: column.width; wrapMode: Text.WordWrap }
            }
            Row {
                spacing: PelSpace.m
                PelButton { objectName: "consent-accept"; text: "I Understand & Agree"; onClicked: root.accepted() }
                PelButton { objectName: "consent-decline"; role: "secondary"; text: "Use Local Models Only"; onClicked: root.declined() }
            }
        }
    }
}
