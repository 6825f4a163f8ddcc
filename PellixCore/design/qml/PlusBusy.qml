import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// Work in progress on the account screens: a spinner and what is being done.
RowLayout {
    id: root
    property string text
    spacing: 12
    Layout.minimumHeight: 28
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    BusyIndicator {
        running: root.visible
        implicitWidth: 20
        implicitHeight: 20
        Accessible.ignored: true
    }
    Text {
        objectName: "plus-busy-text"
        text: root.text
        textFormat: Text.PlainText
        font: PelFont.subheadline
        color: PelColor.textSecondary
    }
}
