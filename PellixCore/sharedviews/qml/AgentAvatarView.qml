import QtQuick
import Pel
import Pellix.SharedViews

// An agent's round picture at the diameter `size`: its companion character's portrait in a ring
// of its theme colour, else its symbol in white on a disc of that colour.
Item {
    id: root
    property string avatarSystemImage: "person.crop.circle.fill"
    property string themeColorHex: "#007AFF"
    property string characterId  // empty for none
    required property real size
    readonly property var look: AgentAvatars.look(avatarSystemImage, themeColorHex, characterId, size)
    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        objectName: "agent-avatar-disc"
        anchors.fill: parent
        radius: width / 2
        antialiasing: true
        // Behind the portrait too, until its picture is there.
        color: root.look.color
    }
    Text {
        objectName: "agent-avatar-symbol"
        visible: !root.look.portrait
        anchors.centerIn: parent
        text: PelDesign.symbol(root.look.symbol)
        textFormat: Text.PlainText
        font.family: PelDesign.symbolFont
        font.pixelSize: Math.max(1, Math.round(root.look.symbolSize))
        color: "white"
    }
    CharacterPortrait {
        objectName: "agent-avatar-portrait"
        visible: root.look.portrait
        anchors.fill: parent
        asset: root.look.portrait ? root.look.portraitAsset : ""
    }
    Rectangle {
        objectName: "agent-avatar-ring"
        visible: root.look.portrait
        anchors.fill: parent
        radius: width / 2
        antialiasing: true
        color: "transparent"
        border.width: root.look.ringWidth
        border.color: root.look.color
    }
}
