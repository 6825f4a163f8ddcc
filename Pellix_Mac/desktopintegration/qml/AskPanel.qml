import QtQuick
import Pel
import Pellix.LockViews

// The ask panel's content: the quick chat centred in the 560-point panel.
Rectangle {
    id: root
    property QtObject chat
    property QtObject lock: null
    objectName: "ask-panel"
    width: 560
    height: 420
    color: PelColor.surfaceCanvas
    focus: true
    Keys.onEscapePressed: if (chat) chat.dismiss()
    Loader {
        anchors.horizontalCenter: parent.horizontalCenter
        active: root.chat !== null
        sourceComponent: QuickChat { chat: root.chat; lock: root.lock }
    }
}
