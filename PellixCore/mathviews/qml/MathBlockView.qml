import QtQuick
import QtQuick.Controls
import Pel
import Pellix.MathViews

// One display formula on a line of its own; wider than the message, it scrolls sideways.
Item {
    id: root
    property string tex
    property real bodyPointSize: 17
    property bool dark: false
    implicitWidth: scroller.implicitWidth
    implicitHeight: scroller.implicitHeight
    readonly property bool formulaTypeset: formula.typeset
    // The accessibility identifier: which of the two forms is shown.
    readonly property string identifier: formula.typeset ? "math-block" : "math-block-source"
    objectName: identifier
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Formula: %1").arg(formula.spokenForm)
    Accessible.ignored: false

    Flickable {
        id: scroller
        anchors.fill: parent
        clip: true
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        implicitWidth: formula.typeset ? formula.implicitWidth : source.implicitWidth
        implicitHeight: formula.typeset ? formula.implicitHeight + 8 : source.implicitHeight
        contentWidth: formula.typeset ? formula.implicitWidth : source.implicitWidth
        contentHeight: implicitHeight

        MathFormulaItem {
            id: formula
            y: 4
            width: implicitWidth
            height: implicitHeight
            visible: typeset
            tex: root.tex
            displayMode: true
            pointSize: root.bodyPointSize * 1.1
            dark: root.dark
        }
        Rectangle {
            visible: !formula.typeset
            width: Math.max(source.implicitWidth, scroller.width)
            height: source.implicitHeight
            radius: 8
            color: Qt.rgba(root.dark ? 1 : 0, root.dark ? 1 : 0, root.dark ? 1 : 0, 0.05)
            Text {
                id: source
                padding: 8
                text: root.tex
                textFormat: Text.PlainText
                font: PelFont.mono
                color: PelColor.textSecondary
            }
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: root.openMenu()
    }
    // The menu is made at its first opening, from its file: a reply's formulas rarely open one,
    // and the menu's types then load only with the first that does.
    Loader {
        id: menu
        active: false
    }
    function openMenu() {
        if (!menu.active) {
            menu.active = true
            menu.setSource("MathFormulaMenu.qml", { formula: formula, parent: root })
        }
        menu.item.popup()
    }
    Accessible.onPressAction: formula.copyLatex()
    function copyLatex() { formula.copyLatex() }
}
