import QtQuick
import QtQuick.Controls
import Pel
import Pellix.ChatWindow

// One picture attached to a message: a rounded placeholder with a spinner until it is decoded,
// then the picture fitted with its aspect, at most 280 wide, or fixedHeight high when given.
Item {
    id: root
    // The screen's decoded pictures (MacChatView.attachmentPictures).
    required property var cache
    required property string attachmentId
    required property string base64Data
    property real fixedHeight: 0
    property bool tappable: false
    signal tapped()
    objectName: "attachment-image-" + attachmentId
    readonly property bool decoded: picture.decoded
    readonly property real aspect: decoded && picture.pictureHeight > 0 ? picture.pictureWidth / picture.pictureHeight : 1.4
    implicitWidth: !decoded ? (fixedHeight > 0 ? fixedHeight * 1.4 : 280)
                            : fixedHeight > 0 ? fixedHeight * aspect : Math.min(280, picture.pictureWidth)
    implicitHeight: !decoded ? (fixedHeight > 0 ? fixedHeight : 200)
                             : fixedHeight > 0 ? fixedHeight : implicitWidth / aspect

    Rectangle {
        objectName: "attachment-placeholder"
        visible: !root.decoded
        anchors.fill: parent
        radius: 12
        color: PelColor.surfaceInset
        BusyIndicator { anchors.centerIn: parent; running: parent.visible }
    }
    MacCachedAttachmentImage {
        id: picture
        anchors.fill: parent
        cache: root.cache
        attachmentId: root.attachmentId
        base64Data: root.base64Data
    }
    TapHandler {
        enabled: root.decoded && root.tappable
        onTapped: root.tapped()
    }
}
