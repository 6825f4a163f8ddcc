import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Pel

// A notice of the account screens: the message in its tone, then up to two plain buttons.
Item {
    id: root
    property string status: "info"
    property string message
    property var title              // a string, or undefined for none
    property bool progress: false
    property string bannerId
    property var dismissTitle
    property var onDismiss          // a function, or undefined
    property var actionTitle
    property var actionID
    property var action

    readonly property var look: PelDesign.statusLook(status)
    readonly property bool hasTitle: title !== undefined && title !== null
    readonly property bool showsAction: typeof actionTitle === "string" && typeof action === "function"
    readonly property bool showsDismiss: typeof dismissTitle === "string" && typeof onDismiss === "function"

    Layout.fillWidth: true
    implicitWidth: stack.implicitWidth + 24
    implicitHeight: stack.implicitHeight + 24

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: PelColor[root.look.soft]
        border.width: 1
        border.color: Qt.alpha(PelColor[root.look.foreground], 0.35)
        antialiasing: true
    }

    ColumnLayout {
        id: stack
        anchors.fill: parent
        anchors.margins: 12
        spacing: 4
        RowLayout {
            objectName: root.bannerId
            Layout.fillWidth: true
            spacing: 12
            Accessible.role: Accessible.StaticText
            Accessible.name: (root.hasTitle ? root.title + ", " : "") + root.message
            BusyIndicator {
                objectName: "plus-banner-spinner"
                visible: root.progress
                running: root.progress
                Layout.alignment: Qt.AlignTop
                implicitWidth: 20
                implicitHeight: 20
                Accessible.ignored: true
            }
            PelSymbol {
                objectName: "plus-banner-symbol"
                visible: !root.progress
                Layout.alignment: Qt.AlignTop
                name: root.look.symbol
                weight: "semibold"
                color: PelColor[root.look.foreground]
                Accessible.ignored: true
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    visible: root.hasTitle
                    Layout.fillWidth: true
                    text: root.hasTitle ? root.title : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.headline
                    color: PelColor.textPrimary
                }
                Text {
                    objectName: "plus-banner-message"
                    Layout.fillWidth: true
                    text: root.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.subheadline
                    color: PelColor.textPrimary
                }
            }
        }
        RowLayout {
            visible: root.showsAction || root.showsDismiss
            spacing: 16
            T.AbstractButton {
                objectName: typeof root.actionID === "string" ? root.actionID : root.bannerId + ".action"
                visible: root.showsAction
                text: root.showsAction ? root.actionTitle : ""
                implicitWidth: actionLabel.implicitWidth
                implicitHeight: 28
                Accessible.role: Accessible.Button
                Accessible.name: text
                contentItem: Text {
                    id: actionLabel
                    text: parent.text
                    textFormat: Text.PlainText
                    verticalAlignment: Text.AlignVCenter
                    font: PelFont.styled("subheadline", "semibold")
                    color: PelColor.textLink
                }
                onClicked: if (root.showsAction) root.action()
            }
            T.AbstractButton {
                objectName: root.bannerId + ".dismiss"
                visible: root.showsDismiss
                text: root.showsDismiss ? root.dismissTitle : ""
                implicitWidth: dismissLabel.implicitWidth
                implicitHeight: 28
                Accessible.role: Accessible.Button
                Accessible.name: text
                contentItem: Text {
                    id: dismissLabel
                    text: parent.text
                    textFormat: Text.PlainText
                    verticalAlignment: Text.AlignVCenter
                    font: PelFont.styled("subheadline", "semibold")
                    color: PelColor.textLink
                }
                onClicked: if (root.showsDismiss) root.onDismiss()
            }
        }
    }
}
