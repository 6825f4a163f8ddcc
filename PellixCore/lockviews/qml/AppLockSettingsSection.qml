import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.LockViews

// The app lock's settings: the switch, then while it is on the delay, the cover switch and
// "Lock now"; a note after a refused switch-on; the sheet where turning the lock on or off asks
// for the password, and after a wrong one while turning it on says so and asks again. Nothing
// at all without a model.
Column {
    id: section
    objectName: "applock.section"
    property AppLockSettingsModel model: null
    readonly property bool shown: section.model !== null && section.model.isShown
    visible: section.shown
    height: section.shown ? implicitHeight : 0
    spacing: PelSpace.m

    PelSectionHeader { title: section.shown ? section.model.header : "" }
    Item {
        width: parent.width
        height: Math.max(toggleLabel.implicitHeight, toggle.implicitHeight)
        Text {
            id: toggleLabel
            anchors.left: parent.left; anchors.right: toggle.left; anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: PelFont.callout; color: PelColor.textPrimary
            text: section.shown ? section.model.toggleLabel : ""
        }
        PelSwitch {
            id: toggle
            objectName: "applock.toggle"
            anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
            Accessible.name: toggleLabel.text
            enabled: section.shown && section.model.toggleEnabled
            // Shows the controller's state, never the value asked for.
            checked: section.shown && section.model.isEnabled
            onToggled: {
                const asked = checked
                checked = Qt.binding(() => section.shown && section.model.isEnabled)
                section.model.toggle(asked)
            }
        }
    }
    Item {
        visible: section.shown && section.model.showsOptions
        width: parent.width
        height: visible ? delay.implicitHeight : 0
        Text {
            anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            font: PelFont.callout; color: PelColor.textPrimary
            text: "Lock"
        }
        ComboBox {
            id: delay
            objectName: "applock.delay"
            anchors.right: parent.right
            model: section.shown ? section.model.delayTitles : []
            currentIndex: section.shown ? section.model.delayIndex : 0
            onActivated: (index) => section.model.chooseDelay(index)
        }
    }
    Item {
        visible: section.shown && section.model.showsOptions
        width: parent.width
        height: visible ? blur.implicitHeight : 0
        Text {
            anchors.left: parent.left; anchors.right: blur.left; anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: PelFont.callout; color: PelColor.textPrimary
            text: "Hide windows when Pellix loses focus"
        }
        PelSwitch {
            id: blur
            objectName: "applock.blur"
            anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
            checked: section.shown && section.model.privacyBlur
            onToggled: section.model.setPrivacyBlur(checked)
        }
    }
    PelButton {
        objectName: "applock.locknow"
        visible: section.shown && section.model.showsOptions
        role: "secondary"
        text: "Lock now"
        onClicked: section.model.lockNow()
    }
    Text {
        objectName: "applock.note"
        visible: text !== ""
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: PelFont.footnote; color: PelColor.statusWarning
        text: section.shown ? section.model.note : ""
    }
    Text {
        objectName: "applock.footer"
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: PelFont.caption; color: PelColor.textSecondary
        text: section.shown ? section.model.footer : ""
    }

    // Turning the lock on or off: the PAM conversation, titled with its reason.
    Popup {
        id: sheet
        objectName: "applock.sheet"
        readonly property AppLockScreenModel conversation: section.shown ? section.model.conversation : null
        readonly property bool wanted: section.shown && section.model.sheetShown
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: parent ? Math.min(420, parent.width - 40) : 420
        modal: true
        focus: true
        closePolicy: Popup.NoAutoClose
        padding: PelSpace.l
        visible: wanted
        onOpened: if (field.asking) field.focusField()
        background: Rectangle { color: PelColor.surfaceCanvas; radius: PelRadius.l; border.width: 1; border.color: PelColor.borderInput }
        contentItem: ColumnLayout {
            spacing: PelSpace.m
            Text {
                objectName: "applock.sheet.title"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font: PelFont.headline
                color: PelColor.textPrimary
                text: section.shown ? section.model.sheetTitle : ""
            }
            Text {
                objectName: "applock.sheet.retry"
                Layout.fillWidth: true
                visible: text !== ""
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font: PelFont.callout
                color: PelColor.statusWarning
                text: section.shown ? section.model.sheetRetryMessage : ""
            }
            Text {
                objectName: "applock.sheet.message"
                Layout.fillWidth: true
                visible: text !== ""
                wrapMode: Text.Wrap
                // A PAM module's info and error lines.
                textFormat: Text.PlainText
                font: PelFont.callout
                color: PelColor.textSecondary
                text: sheet.conversation ? sheet.conversation.conversationMessage : ""
            }
            AppLockField {
                id: field
                Layout.fillWidth: true
                lock: sheet.conversation
                name: "applock.sheet"
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: PelSpace.s
                PelButton {
                    objectName: "applock.sheet.cancel"
                    role: "secondary"
                    text: "Cancel"
                    enabled: field.asking
                    onClicked: sheet.conversation.cancelField()
                }
                // Answers as Enter does, once there is something to answer with.
                PelButton {
                    objectName: "applock.sheet.confirm"
                    role: "primary"
                    text: "Continue"
                    enabled: field.asking && field.typed
                    onClicked: field.submit()
                }
            }
        }
        Connections {
            target: sheet.conversation
            function onFieldRequested() { if (sheet.wanted) field.focusField() }
        }
    }
}
