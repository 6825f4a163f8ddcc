import QtQuick
import QtQuick.Controls
import Pel
import Pellix.IncludedAIViews

// A chat's decoration on the included provider: the inset above its messages, the consent
// sheet and the sheets of the ways out. Nothing at all on another provider.
Item {
    id: root
    property IncludedAIChatDecoration decoration
    readonly property bool decorated: decoration !== null && decoration.decorated
    objectName: "included.chat"
    visible: decorated
    implicitHeight: decorated ? top.implicitHeight : 0
    onDecoratedChanged: {
        if (decorated) decoration.appeared()
        else if (decoration) decoration.disappeared()
    }
    Component.onCompleted: if (decorated) decoration.appeared()
    Component.onDestruction: if (decoration) decoration.disappeared()

    IncludedAIChatTop {
        id: top
        width: root.width
        decoration: root.decoration
    }

    // Closing it in any way but agreeing is declining.
    Popup {
        id: consentSheet
        objectName: "included.consent.sheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        visible: root.decorated && root.decoration.showConsent
        width: parent ? Math.max(460, Math.min(parent.width - 40, 640)) : 460
        height: parent ? Math.max(480, Math.min(parent.height - 40, 640)) : 480
        modal: true
        // The window behind is dimmed: the notice is the one thing to answer now.
        dim: true
        Overlay.modal: Rectangle { objectName: "included.consent.backdrop"; color: Qt.rgba(0, 0, 0, 0.35) }
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: if (root.decoration) root.decoration.sheetClosed()
        contentItem: IncludedAIConsentView {
            consent: root.decoration ? root.decoration.consent : null
            onAgreed: (version) => root.decoration.agree(version)
            onDeclined: root.decoration.decline()
            onPrivacy: root.decoration.openPrivacy()
        }
    }

    IncludedAISheets {
        host: root.decorated ? root.decoration.actions : null
    }
}
