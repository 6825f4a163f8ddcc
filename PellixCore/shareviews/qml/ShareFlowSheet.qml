import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.AccountViews
import Pellix.ShareViews

// The share flow's sheet over the window: the review form while the link is prepared, the
// created view once it exists. Every decision is the model's.
Item {
    id: root
    objectName: "share.sheet"
    property ShareReviewModel model
    property ShareLinkActions actions
    signal closeRequested()
    readonly property bool created: model && model.stageName === "created"

    Rectangle {
        anchors.fill: parent
        color: Qt.alpha("black", 0.35)
        Accessible.ignored: true
        MouseArea { anchors.fill: parent }  // the window below takes no clicks while the sheet shows
    }

    Rectangle {
        id: panel
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * PelSpace.m, 600)
        height: Math.min(parent.height - 2 * PelSpace.m, 760)
        radius: PelRadius.m
        color: PelColor.surfaceCanvas
        clip: true

        PelSheetHeader {
            id: header
            objectName: "share.review.header"
            title: ShareTexts.text("reviewTitle")
            closeTitle: root.created ? "" : ShareTexts.text("cancel")
            closeAction: root.created ? undefined : function() { root.closeRequested() }
        }

        StackView {
            id: stack
            objectName: "share.sheet.stack"
            anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
            initialItem: Loader {
                property bool shownBefore: false
                sourceComponent: root.created ? createdView : reviewForm
                // Back from the account screen the form asks again: the user may have signed in.
                StackView.onActivated: {
                    if (shownBefore && !root.created && root.model) root.model.appear()
                    shownBefore = true
                }
            }
        }
    }

    Component {
        id: createdView
        ShareCreatedView {
            model: root.model
            actions: root.actions
            onDone: root.closeRequested()
        }
    }

    Component {
        id: reviewForm
        ShareReviewForm {
            model: root.model
            onOpenPlusRequested: stack.push(accountPage)
        }
    }

    // The account screen, where the user signs in; made for this page and gone with it.
    Component {
        id: accountPage
        Item {
            id: page
            objectName: "share.account"
            readonly property var screen: root.model ? root.model.makeAccountScreen(page) : null
            PlusRowButton {
                id: back
                objectName: "share.account.back"
                x: PelSpace.l
                y: PelSpace.s
                text: ShareTexts.text("back")
                systemImage: "chevron.left"
                onClicked: stack.pop()
            }
            Loader {
                anchors { top: back.bottom; topMargin: PelSpace.s; left: parent.left; right: parent.right; bottom: parent.bottom }
                active: page.screen !== null
                sourceComponent: PlusContentView {
                    model: page.screen.content
                    onAppeared: page.screen.appeared()
                }
            }
        }
    }
}
