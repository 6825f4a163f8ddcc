import QtQuick
import QtQuick.Controls
import Pel
import Pellix.Voice

// A hands-free voice conversation about one chat: the setup, then the conversation.
Rectangle {
    id: root
    required property VoiceModeScreenModel model
    objectName: "voice-screen"
    palette: PelControls.palette
    color: PelColor.surfaceCanvas
    implicitWidth: 520
    implicitHeight: 600
    Component.onCompleted: root.model.appeared()
    Component.onDestruction: root.model.disappeared()

    Column {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        Row {
            width: parent.width
            Column {
                width: parent.width - elapsed.width - close.width
                spacing: 2
                Text {
                    text: root.model.agentName
                    textFormat: Text.PlainText
                    font: PelFont.headline
                    color: PelColor.textPrimary
                }
                Text {
                    text: root.model.engineLabel
                    textFormat: Text.PlainText
                    font: PelFont.caption
                    color: PelColor.textSecondary
                }
            }
            Text {
                id: elapsed
                objectName: "voice-elapsed"
                visible: root.model.elapsedVisible
                text: root.model.elapsedText
                textFormat: Text.PlainText
                font.family: PelFont.mono.family
                font.pointSize: PelFont.caption.pointSize
                color: PelColor.textSecondary
                anchors.verticalCenter: parent.verticalCenter
            }
            PelButton {
                id: close
                objectName: "voice-close"
                role: "secondary"
                text: qsTr("Close")
                onClicked: root.model.dismiss()
            }
        }

        // The setup.
        Column {
            objectName: "voice-setup"
            visible: !root.model.showConversation
            width: parent.width
            spacing: 12
            ComboBox {
                objectName: "voice-engine-picker"
                Accessible.name: qsTr("Voice engine")
                width: parent.width
                model: root.model.engineLabels
                currentIndex: root.model.engineIndex
                onActivated: index => root.model.engineIndex = index
            }
            Text {
                width: parent.width
                text: root.model.engineNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.caption
                color: PelColor.textSecondary
            }
            Text {
                width: parent.width
                visible: text !== ""
                text: root.model.onDeviceNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.caption
                color: PelColor.textSecondary
            }
            Text {
                width: parent.width
                visible: text !== ""
                text: root.model.toolsNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.caption
                color: PelColor.textSecondary
            }
            Text {
                objectName: "voice-missing-key"
                width: parent.width
                visible: text !== ""
                text: root.model.missingKeyText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.caption
                color: PelColor.statusDanger
            }
            Text {
                objectName: "voice-start-error"
                width: parent.width
                visible: text !== ""
                text: root.model.startError
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.caption
                color: PelColor.statusDanger
            }
            Column {
                objectName: "voice-consent"
                visible: root.model.needsConsent
                width: parent.width
                spacing: 8
                Text {
                    text: root.model.consentTitle
                    textFormat: Text.PlainText
                    font: PelFont.headline
                    color: PelColor.textPrimary
                }
                Text {
                    width: parent.width
                    text: root.model.consentBody
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.caption
                    color: PelColor.textSecondary
                }
                Row {
                    spacing: 8
                    PelButton { objectName: "voice-consent-agree"; text: qsTr("I understand, continue"); onClicked: root.model.answerConsent(true) }
                    PelButton { objectName: "voice-consent-decline"; role: "secondary"; text: qsTr("Not now"); onClicked: root.model.answerConsent(false) }
                }
            }
            Row {
                width: parent.width
                spacing: 6
                PelSymbol { name: "mic"; color: PelColor.textSecondary }
                Text {
                    width: parent.width - 24
                    text: qsTr("The microphone is on only while a conversation is running. No recording is kept: audio exists in memory only until it has been turned into text.")
                    wrapMode: Text.Wrap
                    font: PelFont.caption
                    color: PelColor.textSecondary
                }
            }
            PelButton {
                objectName: "voice-start"
                fullWidth: true
                text: root.model.startButtonText
                enabled: root.model.startEnabled
                onClicked: root.model.startConversation()
            }
        }

        // The conversation.
        Column {
            objectName: "voice-conversation"
            visible: root.model.showConversation
            width: parent.width
            height: parent.height - y
            spacing: 12

            Column {
                width: parent.width
                spacing: 8
                PelVoiceOrb {
                    anchors.horizontalCenter: parent.horizontalCenter
                    kind: root.model.orbKind
                    level: root.model.orbLevel
                    size: 112
                }
                Text {
                    objectName: "voice-state"
                    Accessible.name: text
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.model.statusText
                    textFormat: Text.PlainText
                    font: PelFont.headline
                    color: PelColor.textPrimary
                }
                MicrophoneChip {
                    anchors.horizontalCenter: parent.horizontalCenter
                    live: root.model.microphoneLive
                }
                Text {
                    objectName: "voice-notice"
                    visible: text !== ""
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.model.notice
                    textFormat: Text.PlainText
                    font: PelFont.caption
                    color: PelColor.textSecondary
                }
            }

            ListView {
                id: transcript
                objectName: "voice-transcript"
                width: parent.width
                height: Math.max(80, parent.height - y - controls.height - 12)
                clip: true
                spacing: 8
                model: root.model.lines
                ScrollBar.vertical: ScrollBar {}
                onCountChanged: positionViewAtEnd()
                delegate: Item {
                    required property var modelData
                    width: ListView.view.width
                    height: bubble.height
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.accessibleName
                    Rectangle {
                        id: bubble
                        readonly property bool mine: modelData.role === "user"
                        x: mine ? parent.width - width : 0
                        width: Math.min(parent.width - 40, line.implicitWidth + 24)
                        height: line.implicitHeight + 16
                        radius: 14
                        color: mine ? PelColor.accentSoft : PelColor.surfaceInset
                        opacity: modelData.isFinal ? 1 : 0.75
                        TextEdit {
                            id: line
                            x: 12; y: 8
                            width: Math.min(implicitWidth, bubble.parent.width - 64)
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            text: modelData.text
                            font: modelData.role === "note" ? PelFont.caption : PelFont.body
                            color: modelData.role === "note" ? PelColor.textSecondary : PelColor.textPrimary
                        }
                    }
                }
            }

            Column {
                id: controls
                width: parent.width
                spacing: 12
                LevelMeter {
                    width: parent.width
                    level: root.model.meterLevel
                    active: root.model.meterActive
                }
                Column {
                    visible: root.model.pendingConfirmation !== ""
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: root.model.pendingConfirmation
                        textFormat: Text.PlainText
                        font: PelFont.body
                        color: PelColor.textPrimary
                    }
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 12
                        PelButton { objectName: "voice-confirm-yes"; visible: root.model.pendingConfirmation !== ""; text: qsTr("Yes, do it"); onClicked: root.model.confirm(true) }
                        PelButton { objectName: "voice-confirm-no"; visible: root.model.pendingConfirmation !== ""; role: "secondary"; text: qsTr("No"); onClicked: root.model.confirm(false) }
                    }
                }
                Column {
                    width: Math.min(360, parent.width)
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    PelButton {
                        objectName: "voice-resume"
                        visible: root.model.mainButton === "resume"
                        fullWidth: true
                        text: qsTr("Resume")
                        onClicked: root.model.resume()
                    }
                    PelButton {
                        objectName: "voice-retry"
                        visible: root.model.mainButton === "retry"
                        fullWidth: true
                        text: qsTr("Try again")
                        onClicked: root.model.retry()
                    }
                    PelButton {
                        objectName: "voice-pause"
                        visible: root.model.mainButton === "pause"
                        enabled: root.model.pauseEnabled
                        role: "secondary"
                        fullWidth: true
                        text: qsTr("Pause")
                        onClicked: root.model.pause()
                    }
                    PelButton {
                        objectName: "voice-end"
                        role: "destructive"
                        fullWidth: true
                        text: qsTr("End conversation")
                        onClicked: root.model.dismiss()
                    }
                }
            }
        }
    }
}
