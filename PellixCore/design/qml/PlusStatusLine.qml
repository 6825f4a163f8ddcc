import QtQuick
import QtQuick.Layouts
import Pel

// One line of status on the account screens: the tone's mark, then the text.
RowLayout {
    id: root
    property string status: "info"
    property string text
    readonly property var look: PelDesign.statusLook(status)
    spacing: 8
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    PelSymbol {
        Layout.alignment: Qt.AlignTop
        name: root.look.symbol
        color: PelColor[root.look.foreground]
        Accessible.ignored: true
    }
    Text {
        objectName: "plus-status-text"
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.subheadline
        color: PelColor.textPrimary
    }
}
