import QtQuick
import Pel

// Consent to cloud AI: its state, the disclosure again, and withdrawing it.
Item {
    id: root
    property QtObject consent
    readonly property bool granted: consent ? consent.hasConsented : false
    objectName: "settings-privacy"
    Column {
        x: PelSpace.xl; y: PelSpace.xl
        width: parent.width - 2 * PelSpace.xl
        spacing: PelSpace.m
        Text { text: "Privacy & Data"; font: PelFont.title2; color: PelColor.textPrimary }
        Row {
            spacing: PelSpace.m
            Column {
                Text { text: "Cloud AI Data Sharing"; font: PelFont.headline; color: PelColor.textPrimary }
                Text {
                    text: root.consent ? root.consent.statusLine : ""
                    font: PelFont.caption
                    color: root.granted ? PelColor.textSecondary : PelColor.statusWarning
                }
            }
            Text {
                objectName: "consent-badge"
                text: root.granted ? "Granted" : "Not Granted"
                font: PelFont.caption
                color: root.granted ? PelColor.statusSuccess : PelColor.statusWarning
            }
        }
        PelButton { role: "secondary"; text: "Review AI Data Disclosure"; onClicked: sheet.visible = true }
        PelButton { visible: root.granted; role: "destructive"; text: "Revoke Consent"; onClicked: root.consent.revokeConsent() }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: "Cloud providers (OpenAI, Anthropic, Google, OpenRouter) receive your chat messages to generate responses. Local models process everything on this computer. Your chats and memories stay on this computer: this build has no cloud sync."
            font: PelFont.caption; color: PelColor.textSecondary
        }
    }
    ConsentSheet {
        id: sheet
        objectName: "consent-sheet"
        visible: false
        anchors.fill: parent
        onAccepted: { root.consent.grantConsent(); visible = false }
        onDeclined: visible = false
    }
}
