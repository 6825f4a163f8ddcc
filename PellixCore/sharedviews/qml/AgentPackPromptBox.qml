import QtQuick
import Pel

// An agent's complete instructions, framed, selectable, never cut.
Rectangle {
    id: root
    property string text
    property string identifier
    objectName: identifier
    implicitHeight: prompt.implicitHeight + 24
    height: implicitHeight
    radius: 12
    color: Qt.alpha(PelColor.textPrimary, 0.06)

    TextEdit {
        id: prompt
        objectName: root.identifier + "-text"
        x: 12; y: 12
        width: root.width - 24
        text: root.text
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font.family: "monospace"
        font.pixelSize: PelFont.callout.pixelSize
        color: PelColor.textPrimary
        Accessible.name: root.text
    }
}
