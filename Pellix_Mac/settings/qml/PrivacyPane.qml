import QtQuick
import QtQuick.Controls
import Pel
import Pellix.ToolApproval
import Pellix.SharedViews
import Pellix.LockViews
import Pellix.DataPortability

// Consent to cloud AI: its state, the disclosure again, withdrawing it, the privacy policy; the
// tools' access to calendars, reminders and contacts; then the shared privacy controls.
Flickable {
    id: root
    property QtObject consent
    property QtObject toolPermissions
    property QtObject appLock
    property QtObject portability
    contentWidth: width
    contentHeight: content.height + 2 * PelSpace.xl
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    readonly property bool granted: consent ? consent.hasConsented : false
    objectName: "settings-privacy"
    Column {
        id: content
        x: PelSpace.xl; y: PelSpace.xl
        width: parent.width - 2 * PelSpace.xl
        spacing: PelSpace.m
        Text { text: "Privacy & Data"; font: PelFont.title2; color: PelColor.textPrimary }
        PelSectionHeader { title: "Privacy & Data" }
        Row {
            width: parent.width
            spacing: PelSpace.m
            PelSymbol {
                width: 24; anchors.verticalCenter: parent.verticalCenter
                name: root.granted ? "checkmark.shield.fill" : "shield.slash"
                color: root.granted ? PelColor.statusSuccess : PelColor.statusWarning
            }
            Column {
                width: parent.width - 24 - badge.width - 2 * PelSpace.m
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text { text: "Cloud AI Data Sharing"; font.pixelSize: PelFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary }
                Text {
                    visible: text !== ""
                    text: root.consent ? root.consent.statusLine : ""
                    textFormat: Text.PlainText
                    font: PelFont.caption
                    color: root.granted ? PelColor.textSecondary : PelColor.statusWarning
                }
            }
            Rectangle {
                id: badge
                anchors.verticalCenter: parent.verticalCenter
                width: badgeText.implicitWidth + 16; height: badgeText.implicitHeight + 8; radius: height / 2
                color: root.granted ? Qt.rgba(0.2, 0.78, 0.35, 0.12) : Qt.alpha(PelColor.chart3, 0.12)
                Text {
                    id: badgeText
                    objectName: "consent-badge"
                    anchors.centerIn: parent
                    text: root.granted ? "Granted" : "Not Granted"
                    textFormat: Text.PlainText
                    font.pixelSize: PelFont.caption.pixelSize; font.bold: true
                    color: root.granted ? PelColor.statusSuccess : PelColor.statusWarning
                }
            }
        }
        PelTextButton { objectName: "privacy-review"; text: "Review AI Data Disclosure"; textFont: PelFont.callout; onClicked: sheet.visible = true }
        PelTextButton { objectName: "privacy-revoke"; visible: root.granted; text: "Revoke Consent"; textFont: PelFont.callout; textColor: PelColor.statusDanger; onClicked: root.consent.revokeConsent() }
        PelTextButton { objectName: "privacy-policy"; text: "Privacy Policy ↗"; textFont: PelFont.callout; onClicked: root.consent.openPrivacyPolicy() }
        Text {
            objectName: "privacy-footer"
            width: parent.width
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: "Cloud providers (OpenAI, Anthropic, Google, OpenRouter) receive your chat messages to generate responses. Local models process everything on this computer. "
                  + (root.consent ? root.consent.syncStatement + "." : "")
            font: PelFont.caption; color: PelColor.textSecondary
        }
        PelSectionHeader { title: "Calendars, Reminders & Contacts"; topPadding: PelSpace.m }
        Repeater {
            model: root.consent ? root.consent.personalDataAccess : []
            delegate: Item {
                required property var modelData
                width: parent.width
                height: Math.max(accessText.implicitHeight, accessSwitch.implicitHeight)
                Column {
                    id: accessText
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text { text: modelData.title; font: PelFont.callout; color: PelColor.textPrimary; textFormat: Text.PlainText }
                    Text {
                        objectName: "privacy-access-state-" + modelData.id
                        text: modelData.state
                        textFormat: Text.PlainText
                        font: PelFont.caption; color: PelColor.textSecondary
                    }
                }
                PelSwitch {
                    id: accessSwitch
                    objectName: "privacy-access-" + modelData.id
                    anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
                    checked: modelData.allowed
                    onToggled: root.consent.setPersonalDataAllowed(modelData.id, checked)
                }
            }
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: "Whether Pellix's built-in tools may read and add calendar events, reminders and contacts. Pellix asks the first time a tool needs them; change the answer here."
            font: PelFont.caption; color: PelColor.textSecondary
        }
        Item { width: 1; height: PelSpace.m }
        AppLockSettingsSection { width: parent.width; model: root.appLock }
        PrivacyControlsSettingsSections {
            width: parent.width
            background: root.consent
            toolPermissions: root.toolPermissions
            replyLengths: root.consent ? root.consent.replyLengths : null
        }
        DataPortabilitySections {
            width: parent.width
            visible: root.portability !== null
            screens: root.portability
            sheetParent: root
        }
    }
    // The remembered answers are read again each time the pane is made.
    Component.onCompleted: if (toolPermissions) toolPermissions.reload()
    ConsentSheet {
        id: sheet
        objectName: "consent-sheet"
        visible: false
        // Over the visible part of the pane, not its scrolled content.
        parent: root
        anchors.fill: parent
        privacy: root.consent
        onAccepted: visible = false
        onDeclined: visible = false
    }
}
