import QtQuick
import QtQuick.Layouts
import Pel

// The label of a row button or link: an optional symbol and the title, in the link colour or
// the danger colour; the whole row is the hit area.
RowLayout {
    id: root
    property string title
    property var systemImage           // a symbol name, or undefined for none
    property bool destructive: false
    readonly property color tone: destructive ? PelColor.statusDanger : PelColor.textLink
    spacing: 8
    Layout.fillWidth: true
    Layout.minimumHeight: 28
    PelSymbol {
        objectName: "plus-row-symbol"
        visible: typeof root.systemImage === "string" && root.systemImage.length > 0
        name: visible ? root.systemImage : ""
        color: root.tone
        Accessible.ignored: true
    }
    Text {
        objectName: "plus-row-title"
        Layout.fillWidth: true
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.body
        color: root.tone
    }
}
