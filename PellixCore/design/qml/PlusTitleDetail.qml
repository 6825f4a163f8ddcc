import QtQuick
import QtQuick.Layouts
import Pel

// A title with an optional detail under it, read as one element.
ColumnLayout {
    id: root
    property string title
    property var detail                // text, or undefined for none
    spacing: 2
    Accessible.role: Accessible.StaticText
    Accessible.name: title
    Accessible.description: detail !== undefined && detail !== null ? detail : ""
    Text {
        Layout.fillWidth: true
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.body
        color: PelColor.textPrimary
    }
    Text {
        objectName: "plus-detail"
        visible: root.detail !== undefined && root.detail !== null
        Layout.fillWidth: true
        text: visible ? root.detail : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.footnote
        color: PelColor.textSecondary
    }
}
