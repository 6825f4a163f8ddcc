import QtQuick
import QtQuick.Controls
import Pel

// A list row that leads on: the whole row takes the click (children of a PelListRow sit in its
// trailing part only).
AbstractButton {
    id: root
    property var systemImage
    property string title
    property var subtitle
    property color tint: PelColor.accentFill
    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: title
    contentItem: PelListRow {
        id: row
        systemImage: root.systemImage
        title: root.title
        subtitle: root.subtitle
        tint: root.tint
    }
}
