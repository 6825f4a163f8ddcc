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
    Accessible.name: screen.lock ? screen.lock.title : ""
    Accessible.description: screen.lock ? screen.lock.message : ""
    // Keys go to the question while this window holds it, else here.
    function takeFocus() {
        if (field.visible) field.focusField()
        else screen.forceActiveFocus()
    }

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
        AppLockField {
            id: field
            Layout.fillWidth: true
            lock: screen.lock
            // One lock screen holds the question: the active window's. The field moves with the
            // activation, so a window opened or raised meanwhile takes it.
            held: screen.lock !== null && screen.Window.window !== null
                  && screen.Window.window === screen.lock.focusWindow
            onVisibleChanged: if (field.visible && screen.lock && screen.lock.isLocked) field.focusField()
        }
        PelButton {
            objectName: "applock.unlock"
            Layout.alignment: Qt.AlignHCenter
            Layout.minimumWidth: 180
            visible: !field.visible
            enabled: screen.lock ? screen.lock.unlockEnabled : false
            text: screen.lock ? screen.lock.unlockTitle : ""
            symbol: screen.lock ? screen.lock.unlockSymbol : ""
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
        // Only a lock screen that is up takes the question; turning the lock on or off asks in a sheet.
        function onFieldRequested() { if (screen.lock.isLocked && field.visible) field.focusField() }
    }
}
