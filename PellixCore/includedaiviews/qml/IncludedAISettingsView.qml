import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.IncludedAIViews

// The included provider's settings page over its service: what it is, the engine, the meter,
// the used-up card, and the consent with its withdrawal.
Item {
    id: root
    property IncludedAISettingsPage model
    readonly property var page: model ? model.page : ({})
    objectName: "included.screen"
    Accessible.name: page.title || ""
    Component.onCompleted: if (model) model.appeared()
    Component.onDestruction: if (model) model.disappeared()

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        PlusForm {
            id: form
            width: scroller.width
            height: Math.max(implicitHeight, scroller.height)

            PlusIntro {
                objectName: "included.intro"
                width: parent.width
                systemImage: "sparkles"
                title: root.page.title
                message: root.page.intro || ""
                tint: PelColor.accentFill
                Accessible.role: Accessible.Heading
            }

            // Not available: at most one line, none in a build without the provider.
            PlusStatusLine {
                objectName: "included.unavailable"
                visible: !root.page.available && root.page.unavailable !== undefined
                width: parent.width
                status: "info"
                text: root.page.unavailable || ""
            }

            // Engine
            ColumnLayout {
                objectName: "included.engine.section"
                visible: !!root.page.available
                width: parent.width
                spacing: PelSpace.s
                Text {
                    objectName: "included.engine"
                    Layout.fillWidth: true
                    text: root.page.engineTitle || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.headline
                    color: PelColor.textPrimary
                }
                Text {
                    objectName: "included.engine.detail"
                    Layout.fillWidth: true
                    text: root.page.engineDetail || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.subheadline
                    color: PelColor.textSecondary
                }
                PlusNote {
                    objectName: "included.textonly"
                    Layout.fillWidth: true
                    text: root.page.textOnly || ""
                }
            }

            // Meter
            IncludedAIMeterView {
                visible: !!root.page.available && kind !== "none"
                width: parent.width
                meter: root.model ? root.model.meter : null
            }

            // Used up: the card, which cannot be closed here.
            IncludedAIProblemCard {
                visible: !!root.page.available && root.model !== null && root.model.card !== undefined && root.model.card !== null
                width: parent.width
                card: visible ? root.model.card : null
                onOwnKey: root.model.actions.ownKey()
                onLocalModel: root.model.actions.localModel()
            }

            // Consent
            ColumnLayout {
                objectName: "included.consent.section"
                visible: !!root.page.available
                width: parent.width
                spacing: PelSpace.s
                PlusStatusLine {
                    objectName: "included.consent.state"
                    Layout.fillWidth: true
                    status: root.page.consentStatus || "info"
                    text: root.page.consentLine || ""
                }
                PlusRowButton {
                    objectName: "included.consent.withdraw"
                    visible: !!root.page.consented
                    Layout.fillWidth: true
                    destructive: true
                    text: root.page.consentWithdraw || ""
                    onClicked: root.model.withdraw()
                }
                PlusRowButton {
                    objectName: "included.consent.open"
                    visible: !root.page.consented
                    Layout.fillWidth: true
                    systemImage: "checkmark.shield"
                    text: root.page.consentOpen || ""
                    onClicked: root.model.openConsent()
                }
                PlusRowButton {
                    objectName: "included.consent.privacylink"
                    Layout.fillWidth: true
                    systemImage: "hand.raised"
                    text: root.page.privacyLink || ""
                    onClicked: root.model.openPrivacy()
                }
                PlusNote {
                    Layout.fillWidth: true
                    text: root.page.privacyFooter || ""
                }
            }
        }
    }

    Popup {
        id: consentSheet
        objectName: "included.settings.consent.sheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        visible: root.model !== null && root.model.showConsent
        width: parent ? Math.max(460, Math.min(parent.width - 40, 640)) : 460
        height: parent ? Math.max(480, Math.min(parent.height - 40, 640)) : 480
        modal: true
        // The window behind is dimmed: the notice is the one thing to answer now.
        dim: true
        Overlay.modal: Rectangle { objectName: "included.consent.backdrop"; color: Qt.rgba(0, 0, 0, 0.35) }
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        // Closed by other means: nothing but closing happens.
        onClosed: if (root.model) root.model.showConsent = false
        contentItem: IncludedAIConsentView {
            consent: root.model ? root.model.consent : null
            onAgreed: (version) => root.model.agree(version)
            onDeclined: root.model.decline()
            onPrivacy: root.model.openPrivacy()
        }
    }

    IncludedAISheets { host: root.model ? root.model.actions : null }
}
