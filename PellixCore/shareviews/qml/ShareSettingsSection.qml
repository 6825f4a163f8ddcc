import QtQuick
import Pel
import Pellix.ShareViews

// The two share rows of a settings list, absent while share links are not available.
Column {
    id: root
    objectName: "share.settings.section"
    property ShareEntryPoints entries
    signal manageRequested()
    signal openRequested()
    visible: entries !== null && entries.available
    spacing: PelSpace.xs

    ShareRowButton {
        objectName: "share.settings.row"
        width: root.width
        systemImage: "link"
        title: ShareTexts.text("settingsTitle")
        subtitle: ShareTexts.text("settingsSubtitle")
        onClicked: root.manageRequested()
    }
    ShareRowButton {
        objectName: "share.settings.open"
        width: root.width
        systemImage: "square.and.arrow.down"
        title: ShareTexts.text("openRowTitle")
        subtitle: ShareTexts.text("openRowSubtitle")
        onClicked: root.openRequested()
    }
}
