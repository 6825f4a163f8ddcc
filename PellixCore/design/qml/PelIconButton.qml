import QtQuick
import QtQuick.Templates as T
import Pel

// A circular glass button with a symbol; spoken by its label, never by the symbol's name.
// Its action is the button's clicked signal (AbstractButton already owns a property called action).
T.AbstractButton {
    id: root
    property string systemImage
    property string label
    implicitWidth: PelSize.minTarget
    implicitHeight: PelSize.minTarget
    padding: 0
    Accessible.role: Accessible.Button
    Accessible.name: label
    // A screen reader's press: Qt 6.4's button template gives the action no default.
    Accessible.onPressAction: if (root.enabled) root.clicked()

    background: PelGlassSurface {
        kind: "regular"
        interactive: true
        radius: width / 2
        opacity: root.down ? 0.8 : 1
    }
    contentItem: PelSymbol {
        name: root.systemImage
        pointSize: 17
        weight: "semibold"
        color: PelColor.textPrimary
    }
}
