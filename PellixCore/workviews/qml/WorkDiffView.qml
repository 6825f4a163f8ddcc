import QtQuick
import QtQuick.Controls
import Pel
import Pellix.Work

// A changed file's diff: one row per line, added lines green, removed lines red.
Rectangle {
    id: root
    property string text
    readonly property var rows: WorkViewText.diffRows(text)
    objectName: "work.diff"
    implicitHeight: Math.min(220, lines.implicitHeight)
    radius: 10
    color: PelColor.codeBg
    clip: true
    Accessible.role: Accessible.StaticText
    Accessible.name: WorkViewText.diffAccessibleName(text)

    ScrollView {
        anchors.fill: parent
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        contentWidth: availableWidth
        Column {
            id: lines
            objectName: "work.diff.lines"
            width: root.width
            Repeater {
                model: root.rows
                delegate: Rectangle {
                    required property var modelData
                    objectName: "work.diff.row"
                    property string tint: modelData.tint
                    width: lines.width
                    implicitHeight: line.implicitHeight
                    color: tint === "" ? "transparent" : PelColor[tint]
                    Text {
                        id: line
                        x: 6
                        width: parent.width - 12
                        text: parent.modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: PelFont.mono
                        color: PelColor.textPrimary
                    }
                }
            }
        }
    }
}
