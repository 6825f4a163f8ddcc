import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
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

        Loader {
            anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
            sourceComponent: root.created ? createdView : reviewForm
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
        }
    }
}
