import QtQuick
import QtQuick.Controls
import Pel
import Pellix.ChatViews

// Previous, position, next; the owner moves the version and sets the switcher's numbers.
Row {
    id: root
    required property VariantSwitcher switcher
    objectName: "variant-switcher"
    spacing: 4
    Accessible.role: Accessible.Grouping

    component Arrow: AbstractButton {
        id: arrow
        property string symbol
        width: 44
        height: 44
        opacity: enabled ? 1 : 0.35
        Accessible.role: Accessible.Button
        PelSymbol {
            anchors.centerIn: parent
            name: arrow.symbol
            pointSize: PelFont.caption.pointSize
            weight: "semibold"
            color: PelColor.textSecondary
        }
    }

    Arrow {
        objectName: "variant-previous"
        symbol: "chevron.left"
        enabled: root.switcher.canGoBack
        Accessible.name: qsTr("Previous version")
        onClicked: root.switcher.previous()
    }
    Text {
        objectName: "variant-label"
        anchors.verticalCenter: parent.verticalCenter
        text: root.switcher.label
        textFormat: Text.PlainText
        font.family: PelFont.caption.family
        font.pointSize: PelFont.caption.pointSize
        font.weight: Font.DemiBold
        color: PelColor.textSecondary
        Accessible.name: root.switcher.accessibleLabel
    }
    Arrow {
        objectName: "variant-next"
        symbol: "chevron.right"
        enabled: root.switcher.canGoForward
        Accessible.name: qsTr("Next version")
        onClicked: root.switcher.next()
    }
}
