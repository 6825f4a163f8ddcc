import QtQuick
import QtQuick.Templates as T
import Pel

// A row button of the account screens drawn with a PlusRowLabel: dimmed while pressed, more
// when disabled (disabled wins).
T.AbstractButton {
    id: root
    property var systemImage
    property bool destructive: false
    implicitWidth: label.implicitWidth
    implicitHeight: Math.max(28, label.implicitHeight)
    opacity: PelDesign.plusRowOpacity(enabled, down)
    Accessible.role: Accessible.Button
    Accessible.name: text
    // A screen reader's press: Qt 6.4's button template gives the action no default.
    Accessible.onPressAction: if (root.enabled) root.clicked()
    contentItem: PlusRowLabel {
        id: label
        title: root.text
        systemImage: root.systemImage
        destructive: root.destructive
    }
}
