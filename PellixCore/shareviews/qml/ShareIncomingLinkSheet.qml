import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ShareViews

// The sheet of a share link the application was handed, applied once over the root's window.
// A new link replaces the one shown; Done or any other closing makes the host forget it.
Popup {
    id: root
    objectName: "share.incoming"
    property ShareEntryPoints entries
    readonly property ShareOpenScreen screen: entries ? entries.incoming : null
    modal: true
    anchors.centerIn: parent
    width: Math.max(520, implicitWidth)
    height: Math.max(560, implicitHeight)
    visible: screen !== null
    closePolicy: Popup.CloseOnEscape
    onClosed: if (root.entries && root.screen) root.entries.incomingClosed()
    // A new link gets a new stack over its own screen.
    onScreenChanged: { content.active = false; content.active = root.screen !== null }
    Component.onCompleted: content.active = root.screen !== null

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            PelTextButton {
                objectName: "share.incoming.done"
                text: ShareTexts.text("done")
                textColor: PelColor.textLink
                onClicked: root.entries.incomingClosed()
            }
            Item { Layout.fillWidth: true }
        }
        Loader {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: false
            sourceComponent: ShareNavigation {
                Component.onCompleted: pushOpen(root.screen)
            }
        }
    }
}
