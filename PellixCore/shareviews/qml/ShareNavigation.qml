import QtQuick
import QtQuick.Controls
import Pel
import Pellix.ShareViews

// The share screens' stack: the manage list, the open screen and the pack review, each made
// by its screen object and owned by the page that shows it.
StackView {
    id: root
    objectName: "share.stack"

    function pushManage(screen, entries) {
        root.push(manage, { screen: screen, entries: entries })
    }
    function pushOpen(screen) {
        root.push(open, { screen: screen })
    }

    Component {
        id: manage
        ShareManageView {
            property ShareEntryPoints entries
            property bool shownBefore: false
            // Coming back from the open screen reloads the list (the first showing loads it itself).
            StackView.onActivated: {
                if (shownBefore && screen) screen.refresh()
                shownBefore = true
            }
            onOpenRequested: root.pushOpen(screen.makeOpenScreen(root))
        }
    }
    Component {
        id: open
        ShareOpenView {
            onPackRequested: root.push(pack, { screen: screen.makePackScreen(root) })
        }
    }
    Component {
        id: pack
        SharePackImportView {
            onDismissed: root.pop()
        }
    }
}
