import QtQuick
import Pel

// "All" and one chip per category; the chosen one is filled. The chips wrap onto another line
// where the pane is narrow, so none is hidden past its edge.
Item {
    id: root
    property var chips: []
    signal chosen(string raw)
    implicitHeight: strip.implicitHeight

    Flow {
        id: strip
        width: root.width
        spacing: 10
        Repeater {
            model: root.chips
            delegate: Rectangle {
                required property var modelData
                objectName: "chip-" + (modelData.raw === "" ? "All" : modelData.raw)
                width: chipText.implicitWidth + 28
                height: chipText.implicitHeight + 16
                radius: height / 2
                color: modelData.selected ? PelColor.systemBlue : PelColor.surfaceContent
                border.width: modelData.selected ? 0 : 1
                border.color: PelColor.borderHairline
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Row {
                    id: chipText
                    anchors.centerIn: parent
                    spacing: 4
                    // The emoji in the colour font: the fallback would find a black-and-white one first.
                    Text {
                        visible: modelData.emoji !== ""
                        text: modelData.emoji
                        textFormat: Text.PlainText
                        font.family: "Noto Color Emoji"
                        font.pixelSize: AppFont.callout.pixelSize
                    }
                    Text {
                        text: modelData.title
                        textFormat: Text.PlainText
                        font.pixelSize: AppFont.callout.pixelSize
                        font.weight: Font.Medium
                        color: modelData.selected ? "white" : PelColor.textPrimary
                    }
                }
                MouseArea { anchors.fill: parent; onClicked: root.chosen(modelData.raw) }
            }
        }
    }
}
