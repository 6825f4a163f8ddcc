import QtQuick
import Pel
import Pellix.MathViews

// Stands in for a display formula the model is still writing; the half-written LaTeX is never typeset.
Rectangle {
    id: root
    property alias partial: pending.partial
    property bool dark: false
    readonly property string shown: pending.shown
    objectName: "math-pending"
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Formula being written")
    implicitWidth: column.implicitWidth + 16
    implicitHeight: column.implicitHeight + 16
    radius: 8
    color: Qt.rgba(dark ? 1 : 0, dark ? 1 : 0, dark ? 1 : 0, 0.05)

    MathPendingText { id: pending }
    Column {
        id: column
        x: 8
        y: 8
        width: root.width - 16
        spacing: 4
        Text {
            width: parent.width
            text: pending.shown
            textFormat: Text.PlainText
            font: PelFont.mono
            color: PelColor.textSecondary
            maximumLineCount: 3
            wrapMode: Text.WrapAnywhere
            elide: Text.ElideLeft
            Accessible.ignored: true
        }
    }
}
