import QtQuick
import Pel

// The account screens' form look: the canvas behind, its content at most 720 wide and centred,
// rows on the content surface, edged with a hairline when more contrast is asked for.
Item {
    id: root
    default property alias content: column.data
    property real spacing: PelSpace.m
    readonly property color rowBackground: PelColor.surfaceContent
    readonly property bool rowBorder: PelTheme.increaseContrast
    implicitWidth: Math.min(720, column.implicitWidth + 2 * PelSpace.l)
    implicitHeight: column.implicitHeight + 2 * PelSpace.l

    Rectangle {
        anchors.fill: parent
        color: PelColor.surfaceCanvas
        Accessible.ignored: true
    }
    Rectangle {
        anchors.fill: column
        anchors.margins: -PelSpace.m
        radius: PelRadius.m
        color: root.rowBackground
        border.width: root.rowBorder ? 1 : 0
        border.color: PelColor.borderHairline
    }
    Column {
        id: column
        width: Math.min(720, root.width) - 2 * PelSpace.l
        anchors.horizontalCenter: parent.horizontalCenter
        y: PelSpace.l
        spacing: root.spacing
    }
}
