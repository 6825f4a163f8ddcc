import QtQuick
import QtQuick.Controls

// A display formula's context menu.
Menu {
    id: menu
    required property var formula
    objectName: "math-block-menu"
    MenuItem {
        text: qsTr("Copy LaTeX")
        icon.name: "edit-copy"
        onTriggered: menu.formula.copyLatex()
    }
}
