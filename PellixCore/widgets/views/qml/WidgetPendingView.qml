import QtQuick
import QtQuick.Controls
import Pel
import Pellix.Widgets

// While a widget block is still being written: a small spinner and "Preparing chart…".
Rectangle {
    id: root
    property real minimumHeight: 120 * PelFont.scale
    property bool dark: PelTheme.dark
    objectName: "widget-pending"
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Preparing a chart")
    implicitWidth: row.implicitWidth + 24
    implicitHeight: Math.max(root.minimumHeight, row.implicitHeight)
    radius: 12
    color: tones.fill5

    WidgetColors { id: tones; dark: root.dark; increaseContrast: PelTheme.increaseContrast }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        BusyIndicator {
            running: true
            implicitWidth: 16 * PelFont.scale
            implicitHeight: 16 * PelFont.scale
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
        Text {
            text: qsTr("Preparing chart\u2026")
            font: PelFont.footnote
            color: tones.textSecondary
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
    }
}
