import QtQuick
import QtQuick.Layouts
import Pel

// An introduction: a tinted symbol beside an optional title and a message; one element.
RowLayout {
    id: root
    property string systemImage
    property var title                 // text, or undefined for none
    property string message
    property color tint: PelColor.accentFill
    readonly property bool hasTitle: title !== undefined && title !== null
    spacing: 12
    Accessible.role: Accessible.StaticText
    Accessible.name: (hasTitle ? title + ", " : "") + message
    PelIconTile {
        Layout.alignment: Qt.AlignTop
        systemImage: root.systemImage
        tint: root.tint
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
        Text {
            objectName: "plus-intro-title"
            visible: root.hasTitle
            Layout.fillWidth: true
            text: root.hasTitle ? root.title : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.headline
            color: PelColor.textPrimary
            Accessible.role: Accessible.Heading
        }
        Text {
            objectName: "plus-intro-message"
            Layout.fillWidth: true
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.body
            color: PelColor[PelDesign.plusIntroMessageColor(root.title)]
        }
    }
}
