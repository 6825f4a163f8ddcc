import QtQuick
import Pel

// A row of a settings category list: symbol tile, title, an optional subtitle wrapped to the
// row's width, and trailing content (a badge) kept inside the row; the chosen row is tinted.
// Its height follows its texts, so a chosen row never cuts its subtitle.
Item {
    id: root
    property string title
    property string subtitle
    property string systemImage
    property color tint: PelColor.accentFill
    property bool selected: false
    default property alias trailing: trailingHolder.data
    signal clicked()

    width: parent ? parent.width : implicitWidth
    // As wide as the whole title beside the tile and the trailing content; the subtitle wraps.
    implicitWidth: (tile.visible ? tile.x + tile.width : 0) + PelSpace.s + titleText.implicitWidth
                   + (trailingHolder.width > 0 ? 2 * PelSpace.xs + trailingHolder.width : 0)
    // Closer rows in a short list (`compact`), so that every row shows without a scroll.
    property bool compact: false
    implicitHeight: Math.max(PelSize.iconTile, texts.implicitHeight) + 2 * (compact ? PelSpace.xxs : PelSpace.xs)
    Accessible.role: Accessible.ListItem
    Accessible.name: subtitle.length > 0 ? title + ", " + subtitle : title

    Rectangle {
        anchors.fill: parent
        radius: PelRadius.s
        color: root.selected ? Qt.rgba(PelColor.accentFill.r, PelColor.accentFill.g, PelColor.accentFill.b, 0.16) : "transparent"
    }
    PelIconTile {
        id: tile
        visible: root.systemImage.length > 0
        x: PelSpace.xs
        anchors.verticalCenter: parent.verticalCenter
        systemImage: root.systemImage
        tint: root.tint
    }
    Column {
        id: texts
        anchors.left: tile.visible ? tile.right : parent.left
        anchors.leftMargin: PelSpace.s
        anchors.right: trailingHolder.left
        anchors.rightMargin: trailingHolder.width > 0 ? PelSpace.xs : 0
        anchors.verticalCenter: parent.verticalCenter
        spacing: PelSpace.xxs
        Accessible.ignored: true
        Text {
            id: titleText
            objectName: "pel-category-row-title"
            width: parent.width
            text: root.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: PelFont.body
            color: PelColor.textPrimary
        }
        Text {
            objectName: "pel-category-row-subtitle"
            width: parent.width
            visible: root.subtitle.length > 0
            text: root.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.footnote
            color: PelColor.textSecondary
        }
    }
    Item {
        id: trailingHolder
        objectName: "pel-category-row-trailing"
        anchors.right: parent.right
        anchors.rightMargin: width > 0 ? PelSpace.xs : 0
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
    TapHandler { onTapped: root.clicked() }
}
