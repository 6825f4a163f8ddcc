import QtQuick
import Pel

// A capsule that shows a selection state; it has no action of its own.
Rectangle {
    id: root
    property string title
    property var systemImage
    property bool selected: false
    readonly property var look: PelDesign.chipLook(selected)
    readonly property bool hasSymbol: typeof systemImage === "string" && systemImage.length > 0

    implicitWidth: (hasSymbol ? symbol.implicitWidth + 6 : 0) + titleText.implicitWidth + 2 * PelSpace.m
    implicitHeight: Math.max(PelSize.compactControlHeight, row.implicitHeight + 2 * PelSpace.s)
    radius: height / 2
    antialiasing: true
    color: PelColor[look.fill]
    border.width: selected ? 0 : 1
    border.color: selected ? "transparent" : PelColor[look.border]
    Accessible.role: Accessible.StaticText
    Accessible.name: title
    Accessible.selectable: selected
    Accessible.selected: selected

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        PelSymbol {
            id: symbol
            objectName: "pel-chip-symbol"
            visible: root.hasSymbol
            name: root.hasSymbol ? root.systemImage : ""
            pointSize: 10
            color: PelColor[root.look.label]
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: titleText
            objectName: "pel-chip-title"
            text: root.title
            font: PelFont.styled("subheadline", "medium")
            color: PelColor[root.look.label]
            elide: Text.ElideMiddle
            maximumLineCount: 1
            width: Math.min(implicitWidth, Math.max(0, root.width - 2 * PelSpace.m - (symbol.visible ? symbol.width + row.spacing : 0)))
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
