import QtQuick
import QtQuick.Layouts
import Pel

// A download's bar (at least a 2 % sliver), its percentage and "Cancel".
Column {
    id: root
    property real fill: 0.02
    property string percent: "0%"
    signal cancelled()
    spacing: 6

    Rectangle {
        width: root.width
        height: 8
        radius: 6
        color: PelColor.surfaceInset
        Rectangle {
            objectName: "progress-fill"
            height: parent.height
            radius: 6
            width: parent.width * root.fill
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: PelColor.systemBlue }
                GradientStop { position: 1; color: PelColor.systemCyan }
            }
            Behavior on width { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        }
    }
    RowLayout {
        width: root.width
        Text { objectName: "progress-percent"; text: root.percent; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "progress-cancel"
            text: "Cancel"
            font: AppFont.caption
            color: PelColor.statusDanger
            textFormat: Text.PlainText
            Accessible.role: Accessible.Button
            Accessible.name: text
            MouseArea { anchors.fill: parent; onClicked: root.cancelled() }
        }
    }
}
