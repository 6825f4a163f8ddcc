import QtQuick
import Pel
import Pellix.Widgets

// The card a widget image is made of: 640 points wide, white or black, in its own appearance.
Rectangle {
    id: root
    required property WidgetBlock block
    required property bool dark
    property real renderScale: 3
    objectName: "widget-export-card"
    width: 640
    height: column.implicitHeight + 32
    color: root.dark ? "black" : "white"

    WidgetColors { id: tones; dark: root.dark }

    Column {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 8
        Text {
            visible: root.block.hasTitle
            width: parent.width
            text: root.block.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.headline
            color: tones.textPrimary
        }
        Text {
            visible: root.block.hasSubtitle
            width: parent.width
            text: root.block.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.caption
            color: tones.textSecondary
        }
        WidgetContentView {
            width: parent.width
            block: root.block
            dark: root.dark
            renderScale: root.renderScale
        }
    }
}
