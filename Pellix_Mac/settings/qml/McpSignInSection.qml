import QtQuick
import QtQuick.Controls
import Pel

// A remote server's sign-in state with "Sign in" or "Sign out"; empty while the section is hidden.
Column {
    id: root
    // An MCPSignInSectionModel, or null.
    property var section: null
    // Kept for the caller: both values give the same layout.
    property bool compact: false
    readonly property bool signedIn: section !== null && section.signedIn
    readonly property bool working: section !== null && section.working
    visible: section !== null && section.visible
    spacing: 6

    Item {
        width: root.width
        height: Math.max(stateRow.implicitHeight, button.implicitHeight)
        Row {
            id: stateRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: PelSpace.xs
            PelSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: root.signedIn ? "person.crop.circle.badge.checkmark" : "person.crop.circle.badge.exclamationmark"
                font.pixelSize: PelFont.callout.pixelSize
                color: stateText.color
            }
            Text {
                id: stateText
                objectName: "state"
                anchors.verticalCenter: parent.verticalCenter
                text: root.section ? root.section.stateText : ""
                textFormat: Text.PlainText
                font: PelFont.callout
                color: root.signedIn ? PelColor.statusSuccess : PelColor.statusWarning
            }
        }
        PelTextButton {
            id: button
            objectName: "button"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: root.signedIn ? "Sign out" : (root.working ? "" : "Sign in")
            textFont: PelFont.callout
            textColor: root.signedIn ? PelColor.statusDanger : PelColor.textLink
            Accessible.name: root.signedIn ? "Sign out" : "Sign in"
            Accessible.description: root.signedIn ? "" : "Opens the service's sign-in page in your browser"
            onClicked: root.signedIn ? root.section.signOut() : root.section.signIn()
            BusyIndicator {
                anchors.centerIn: parent
                visible: root.working && !root.signedIn
                running: visible
                implicitWidth: 20; implicitHeight: 20
            }
        }
    }
    Text {
        objectName: "error"
        visible: root.section !== null && root.section.error !== ""
        width: root.width; wrapMode: Text.WordWrap
        text: root.section ? root.section.error : ""
        textFormat: Text.PlainText
        font: PelFont.caption; color: PelColor.statusDanger
    }
}
