import QtQuick
import Pel
import Pellix.ShareViews

// Opens a share link in the desktop's https handler through a private page, so the key never
// stands on a command line; a text that is no share link opens nothing.
PelButton {
    id: root
    objectName: "share.open.browser"
    property string link
    property ShareLinkActions actions
    role: "secondary"
    symbol: "safari"
    text: ShareTexts.text("openInBrowser")
    onClicked: if (actions) actions.openInBrowser(link)
}
