import QtQuick
import QtQuick.Layouts
import Pel

// A figure with its caption on a card surface, as wide as its container.
Item {
    id: root
    property string value
    property string caption
    property var systemImage
    readonly property bool hasSymbol: typeof systemImage === "string" && systemImage.length > 0
    width: parent ? parent.width : implicitWidth
    Layout.fillWidth: true
    implicitWidth: column.implicitWidth + 2 * PelSpace.m
    implicitHeight: column.implicitHeight + 2 * PelSpace.m
    Accessible.role: Accessible.StaticText
    Accessible.name: value + ", " + caption

    PelCardBackground {
        anchors.fill: parent
        cornerRadius: PelRadius.m
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: PelSpace.m
        spacing: PelSpace.xs
        PelSymbol {
            visible: root.hasSymbol
            name: root.hasSymbol ? root.systemImage : ""
            pointSize: 10
            color: PelColor.accentFill
            Layout.alignment: Qt.AlignLeft
        }
        Text {
            objectName: "pel-stat-card-value"
            text: root.value
            Layout.fillWidth: true
            font: PelFont.title2
            color: PelColor.textPrimary
            maximumLineCount: 1
            elide: Text.ElideRight
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.floor(PelFont.title2.pixelSize * 0.7)
            textFormat: Text.PlainText
            Accessible.ignored: true
        }
        Text {
            text: root.caption
            Layout.fillWidth: true
            font: PelFont.caption
            color: PelColor.textSecondary
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            Accessible.ignored: true
        }
    }
}
