import QtQuick
import QtQuick.Controls
import Pel
import Pellix.ChatViews

// A code panel: language and copy button above, unwrapped code that scrolls sideways.
Rectangle {
    id: root
    // Null for a moment while a streamed block turns into code, before its object is set.
    required property ChatCodeBlock block
    objectName: "code-block"
    color: PelColor.codeBg
    radius: 14
    clip: true
    implicitHeight: codeArea.y + codeArea.height

    Item {
        id: header
        // Above the code: the copy button's hit frame reaches over the code's top edge.
        z: 1
        width: parent.width
        height: 44
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: root.block ? root.block.languageLabel : ""
            textFormat: Text.PlainText
            font.family: PelFont.caption.family
            font.pointSize: PelFont.caption.pointSize
            font.weight: Font.DemiBold
            color: PelColor.textSecondary
            Accessible.name: root.block ? root.block.languageAccessibleLabel : ""
        }
        AbstractButton {
            id: copyButton
            objectName: "code-copy"
            anchors.right: parent.right
            anchors.rightMargin: 12 - (width - capsule.width) / 2
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(44, capsule.width)
            height: 44
            Accessible.role: Accessible.Button
            Accessible.name: root.block ? root.block.copyAccessibleLabel : ""
            Accessible.description: qsTr("Copies this code block to the clipboard")
            onClicked: if (root.block) root.block.copy()
            Rectangle {
                id: capsule
                anchors.centerIn: parent
                width: copyRow.implicitWidth + 16
                height: copyRow.implicitHeight + 8
                radius: height / 2
                color: PelColor.surfaceContent
                Row {
                    id: copyRow
                    anchors.centerIn: parent
                    spacing: 4
                    property color tint: root.block && root.block.copied ? PelColor.statusSuccess : PelColor.textSecondary
                    // The quick spring's length; at once with Reduce Motion on.
                    Behavior on tint {
                        ColorAnimation {
                            duration: PelTheme.reduceMotion ? 0 : PelMotion.duration("quick", false)
                            easing.type: PelMotion.easing("quick", false)
                        }
                    }
                    PelSymbol {
                        name: root.block ? root.block.copySymbol : ""
                        pointSize: PelFont.caption.pointSize
                        color: copyRow.tint
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: root.block ? root.block.copyTitle : ""
                        textFormat: Text.PlainText
                        font.family: PelFont.caption.family
                        font.pointSize: PelFont.caption.pointSize
                        font.weight: Font.Medium
                        color: copyRow.tint
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
    }
    Flickable {
        id: codeArea
        // The code follows the header's visible row (the label and the capsule), not the
        // button's 44 px frame: that frame's empty lower half over the code's own top padding
        // read as a blank line under the label.
        y: (header.height + capsule.height) / 2 + PelSpace.xs
        width: parent.width
        height: codeText.implicitHeight + 12
        contentWidth: codeText.implicitWidth + 24
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        TextEdit {
            id: codeText
            x: 12
            text: root.block ? root.block.code : ""
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.NoWrap
            font: PelFont.mono
            color: PelColor.codeText
        }
    }
}
