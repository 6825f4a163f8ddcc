import QtQuick
import QtQuick.Controls
import Pellix.Shell

// The consent sheet before a send that needs it; closing it declines.
Popup {
    required property var screen
    objectName: "consent-sheet"
    visible: screen.handlers.showConsentSheet
    anchors.centerIn: parent
    width: Math.min(parent.width - 40, 560)
    height: Math.min(parent.height - 40, 620)
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    onClosed: if (screen.handlers.showConsentSheet) screen.viewModel.declineConsent()
    contentItem: ConsentView {
        onAccepted: screen.viewModel.acceptConsentAndSend()
        onDeclined: screen.viewModel.declineConsent()
    }
}
