import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.LockViews

// The PAM module's question: its prompt over a masked field; Enter answers, Escape cancels.
ColumnLayout {
    id: root
    property AppLockScreenModel lock: null
    // The identifiers' stem: "<name>.fieldprompt" and "<name>.field".
    property string name: "applock"
    readonly property bool asking: lock ? lock.fieldVisible : false
    // False where another window holds the question.
    property bool held: true
    function focusField() { field.forceActiveFocus() }
    // Something typed to answer with.
    readonly property bool typed: field.text !== ""
    // What Enter does: the typed answer goes to the module and the field empties.
    function submit() {
        const typed = field.text
        field.clear()
        root.lock.answer(typed)
    }
    visible: root.asking && root.held
    spacing: PelSpace.s

    Label {
        objectName: root.name + ".fieldprompt"
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: PelColor.textPrimary
        text: root.lock ? root.lock.fieldPrompt : ""
    }
    TextField {
        id: field
        objectName: root.name + ".field"
        Layout.fillWidth: true
        echoMode: root.lock && root.lock.fieldEcho ? TextInput.Normal : TextInput.Password
        // Hidden, a field would keep the keyboard: what is typed before the next question (or
        // after this one ended) would vanish into it. Only a shown question takes keys.
        enabled: root.asking && root.held
        Accessible.name: root.lock ? root.lock.fieldPrompt : ""
        Keys.onReturnPressed: root.submit()
        Keys.onEnterPressed: root.submit()
        Keys.onEscapePressed: { field.clear(); root.lock.cancelField() }
    }
}
