import QtQuick
import QtQuick.Layouts
import Pel

// A list row: icon tile, title and subtitle, trailing view. At the accessibility text sizes the
// same children stack vertically, so the trailing view keeps its state across the switch.
Item {
    id: root
    property string title
    property var subtitle
    property var systemImage
    property color tint: PelColor.accentFill
    default property alias trailing: trailingHolder.data
    readonly property bool vertical: PelDesign.listRowVertical(PelTheme.typeSize)
    readonly property bool hasSymbol: typeof systemImage === "string" && systemImage.length > 0
    readonly property bool hasSubtitle: subtitle !== undefined && subtitle !== null

    width: parent ? parent.width : implicitWidth
    Layout.fillWidth: true
    implicitWidth: grid.implicitWidth
    implicitHeight: Math.max(PelSize.minTarget, grid.implicitHeight)
    Accessible.role: Accessible.ListItem
    Accessible.name: hasSubtitle ? title + ", " + subtitle : title

    GridLayout {
        id: grid
        objectName: "pel-list-row-layout"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        flow: root.vertical ? GridLayout.TopToBottom : GridLayout.LeftToRight
        rows: root.vertical ? -1 : 1
        columns: root.vertical ? 1 : -1
        rowSpacing: root.vertical ? PelSpace.s : 0
        columnSpacing: root.vertical ? 0 : PelSpace.m

        PelIconTile {
            objectName: "pel-list-row-tile"
            visible: root.hasSymbol
            systemImage: root.hasSymbol ? root.systemImage : ""
            tint: root.tint
            Layout.alignment: root.vertical ? Qt.AlignLeft : Qt.AlignVCenter
        }
        ColumnLayout {
            objectName: "pel-list-row-texts"
            spacing: PelSpace.xxs
            Layout.fillWidth: root.vertical
            Layout.alignment: root.vertical ? Qt.AlignLeft : Qt.AlignVCenter
            Accessible.ignored: true
            Text {
                objectName: "pel-list-row-title"
                text: root.title
                font: PelFont.body
                color: PelColor.textPrimary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                textFormat: Text.PlainText
            }
            Text {
                objectName: "pel-list-row-subtitle"
                visible: root.hasSubtitle
                text: root.hasSubtitle ? root.subtitle : ""
                font: PelFont.footnote
                color: PelColor.textSecondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                textFormat: Text.PlainText
            }
        }
        Item {
            objectName: "pel-list-row-spacer"
            visible: !root.vertical
            Layout.fillWidth: true
            Layout.minimumWidth: PelSpace.s
            implicitHeight: 0
        }
        Item {
            id: trailingHolder
            objectName: "pel-list-row-trailing"
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            Layout.alignment: root.vertical ? Qt.AlignLeft : Qt.AlignVCenter
        }
    }
}
