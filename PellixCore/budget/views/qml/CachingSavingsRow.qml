import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.Budget

// What prompt caching saved or cost; takes no space when nothing was cached.
RowLayout {
    id: root
    required property CachingSavingsRow row

    objectName: "usageCachingSavings"
    visible: root.row.shown
    spacing: 8
    Accessible.role: Accessible.StaticText
    Accessible.name: root.row.text

    PelSymbol {
        objectName: "usageCachingSavingsSymbol"
        Layout.alignment: Qt.AlignVCenter
        name: root.row.symbol
        color: root.row.tone === CachingSavingsRow.Green ? PelColor.statusSuccess : PelColor.statusWarning
        Accessible.ignored: true
    }
    Text {
        Layout.alignment: Qt.AlignVCenter
        text: root.row.text
        font: PelFont.callout
        color: PelColor.textSecondary
        textFormat: Text.PlainText
        Accessible.ignored: true
    }
    Item { Layout.fillWidth: true }
}
