import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.LockViews

// The lock screen: symbol, title, message, the PAM field while a module asks, and the buttons.
FocusScope {
    id: screen
    objectName: "applock.screen"
    property AppLockScreenModel lock: null
    Accessible.role: Accessible.Grouping
    Accessible.name: "applock.screen"

    Rectangle {
        anchors.fill: parent
        color: PelColor.surfaceCanvas
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; hoverEnabled: true }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(420, screen.width) - 64
        spacing: 18

        PelSymbol {
            Layout.alignment: Qt.AlignHCenter
            name: "lock.fill"
            pointSize: 56
            color: PelColor.accentFill
        }
        Label {
            objectName: "applock.title"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            font.pixelSize: PelFont.title2.pixelSize
            font.weight: Font.Bold
            color: PelColor.textPrimary
            text: screen.lock ? screen.lock.title : ""
        }
        Label {
            objectName: "applock.message"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            // A PAM module's info and error lines land here.
            textFormat: Text.PlainText
            font: PelFont.callout
            color: PelColor.textSecondary
            text: screen.lock ? screen.lock.message : ""
        }
        Label {
            objectName: "applock.fieldprompt"
            Layout.fillWidth: true
            visible: field.visible
            textFormat: Text.PlainText
            color: PelColor.textPrimary
            text: screen.lock ? screen.lock.fieldPrompt : ""
        }
        TextField {
            id: field
            objectName: "applock.field"
            Layout.fillWidth: true
            visible: screen.lock ? screen.lock.fieldVisible : false
            echoMode: screen.lock && screen.lock.fieldEcho ? TextInput.Normal : TextInput.Password
            Accessible.name: screen.lock ? screen.lock.fieldPrompt : ""
            Keys.onReturnPressed: { const typed = field.text; field.clear(); screen.lock.answer(typed) }
            Keys.onEnterPressed: { const typed = field.text; field.clear(); screen.lock.answer(typed) }
            Keys.onEscapePressed: { field.clear(); screen.lock.cancelField() }
        }
        PelButton {
            objectName: "applock.unlock"
            Layout.alignment: Qt.AlignHCenter
            Layout.minimumWidth: 180
            visible: !field.visible
            enabled: screen.lock ? screen.lock.unlockEnabled : false
            text: screen.lock ? screen.lock.unlockTitle : ""
            onClicked: screen.lock.unlock()
        }
        PelButton {
            objectName: "applock.turnoff"
            Layout.alignment: Qt.AlignHCenter
            visible: screen.lock ? screen.lock.showsTurnOff : false
            role: "destructive"
            text: "Turn off app lock"
            onClicked: screen.lock.turnOff()
        }
    }

    Connections {
        target: screen.lock
        function onFieldRequested() { field.forceActiveFocus() }
    }
}
