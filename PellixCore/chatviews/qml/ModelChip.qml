import QtQuick
import QtQuick.Controls
import Pel

// The toolbar's capsule naming the chat's model; a tap runs the owner's action.
AbstractButton {
    id: root
    property string name
    property string providerSymbol
    property bool memoryOff: false
    // The owner may give less room than the whole name needs: the name is elided to fit.
    property real maximumWidth: Infinity
    // The capsule with a name of a few characters, below which the owner hides the chip.
    readonly property real minimumWidth: chrome + 40
    // The capsule with the whole name (up to its own limit), whatever room it is given.
    readonly property real naturalWidth: chrome + Math.min(nameText.implicitWidth, 220)
    readonly property real chrome: 20 + symbol.width + chevron.width + (glyph.visible ? glyph.width + label.spacing : 0) + 2 * label.spacing
    objectName: "model-chip"
    implicitWidth: capsule.width
    implicitHeight: Math.max(28, capsule.height)
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Model: ") + name
    Accessible.description: (memoryOff ? qsTr("Memory off for this chat") + ". " : "") + qsTr("Choose the model for this chat")

    Rectangle {
        id: capsule
        anchors.centerIn: parent
        width: label.implicitWidth + 20
        height: label.implicitHeight + 10
        radius: height / 2
        color: PelColor.surfaceInset
        border.width: 1
        border.color: PelColor.borderHairline
        Row {
            id: label
            anchors.centerIn: parent
            spacing: 5
            PelSymbol { id: symbol; name: root.providerSymbol; pointSize: 11; weight: "semibold"; color: PelColor.accentFill; anchors.verticalCenter: parent.verticalCenter }
            Text {
                id: nameText
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, Math.min(implicitWidth, 220, root.maximumWidth - root.chrome))
                text: root.name
                elide: Text.ElideMiddle
                font.family: PelFont.caption.family
                font.pointSize: PelFont.caption.pointSize
                font.weight: Font.Medium
                color: PelColor.textPrimary
                textFormat: Text.PlainText
            }
            PelSymbol { id: chevron; name: "chevron.down"; pointSize: 9; weight: "bold"; color: PelColor.textSecondary; anchors.verticalCenter: parent.verticalCenter }
            PelMemoryOffGlyph { id: glyph; visible: root.memoryOff; anchors.verticalCenter: parent.verticalCenter }
        }
    }
}
