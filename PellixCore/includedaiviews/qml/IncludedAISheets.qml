import QtQuick
import QtQuick.Controls
import Pel
import Pellix.AccountViews
import Pellix.IncludedAIViews

// The three sheets the ways out open: an own key, a local model, the account. Each shows a
// screen made fresh when it opens; closing it resets its flag.
Item {
    id: root
    property IncludedAIActionHost host

    component Sheet: Popup {
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: parent ? Math.min(parent.width - 40, 760) : 760
        height: parent ? Math.min(parent.height - 40, 620) : 620
        modal: true
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle { color: PelColor.surfaceCanvas; radius: PelRadius.m }
    }

    Sheet {
        id: ownKeySheet
        objectName: "included.sheet.ownkey"
        visible: root.host !== null && root.host.showOwnKey
        onClosed: if (root.host) root.host.showOwnKey = false
        contentItem: Loader {
            id: ownKeyPane
            objectName: "included.sheet.ownkey.pane"
            active: ownKeySheet.visible
            onActiveChanged: if (active) {
                const view = root.host.makeOwnKey(ownKeyPane)
                if (view) setSource(view.source, view.properties)
            }
        }
    }
    Sheet {
        id: localSheet
        objectName: "included.sheet.local"
        visible: root.host !== null && root.host.showLocal
        onClosed: if (root.host) root.host.showLocal = false
        contentItem: Loader {
            id: localPane
            objectName: "included.sheet.local.pane"
            active: localSheet.visible
            onActiveChanged: if (active) {
                const view = root.host.makeLocal(localPane)
                if (view) setSource(view.source, view.properties)
            }
        }
    }
    Sheet {
        id: accountSheet
        objectName: "included.sheet.account"
        visible: root.host !== null && root.host.showAccount
        onClosed: if (root.host) root.host.showAccount = false
        contentItem: Loader {
            id: accountPane
            active: accountSheet.visible
            readonly property var screen: active ? root.host.makeAccount(accountPane) : null
            sourceComponent: screen ? accountScreen : notConfigured
            Component {
                id: accountScreen
                PlusContentView {
                    model: accountPane.screen.content
                    onAppeared: accountPane.screen.appeared()
                }
            }
            Component {
                id: notConfigured
                Text {
                    objectName: "included.sheet.account.notconfigured"
                    padding: PelSpace.m
                    text: root.host ? root.host.notConfiguredText : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.body
                    color: PelColor.textPrimary
                }
            }
        }
    }
}
