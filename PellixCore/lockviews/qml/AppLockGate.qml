import QtQuick
import QtQuick.Controls
import Pel
import Pellix.LockViews

// Wraps a window's content: while locked the content is not drawn, takes no input and is out of
// the accessibility tree; the cover and the lock screen lie above the window's popup overlay,
// so open sheets, menus and tool tips are hidden under them.
Item {
    id: gate
    objectName: "applock-gate"
    property AppLockScreenModel lock: null
    default property alias content: holder.data
    readonly property bool locked: gate.lock ? gate.lock.isLocked : false
    readonly property bool covered: gate.lock ? gate.lock.isCovered : false
    readonly property bool showsContent: gate.lock ? gate.lock.showsContent : true
    // The topmost item of the scene, whatever kind of window holds the gate.
    readonly property Item rootItem: {
        let item = gate
        while (item.parent) item = item.parent
        return item
    }

    Item {
        id: holder
        objectName: "applock-content"
        anchors.fill: parent
        visible: gate.showsContent
        enabled: gate.showsContent
        Accessible.ignored: gate.lock ? !gate.lock.contentAccessible : false
    }

    // The window's popups: hidden while locked or covered, shown again after.
    readonly property Item overlay: gate.Window.window ? gate.Window.window.Overlay.overlay : null
    Binding {
        target: gate.overlay
        when: gate.overlay !== null && gate.lock !== null && !gate.lock.showsPopups
        property: "visible"
        value: false
        restoreMode: Binding.RestoreBindingOrValue
    }

    Item {
        id: layers
        // The window's root item, above the popup overlay.
        parent: gate.rootItem
        anchors.fill: parent
        z: 3000000
        // Kept up while the lock screen fades out after the unlock.
        visible: gate.locked || gate.covered || screen.opacity > 0

        PrivacyCoverView {
            anchors.fill: parent
            visible: gate.lock ? gate.lock.showsCover : false
        }
        AppLockScreen {
            id: screen
            anchors.fill: parent
            lock: gate.lock
            opacity: gate.lock && gate.lock.showsScreen ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        }
    }

    // Focus left in the composer must not take keys behind the lock.
    onLockedChanged: if (gate.locked) screen.takeFocus()
    // Nor may anything that takes the keys while locked (a sheet opening under the lock, late
    // start-up work): they go back to the lock screen.
    Connections {
        target: gate.Window.window
        enabled: gate.locked
        function onActiveFocusItemChanged() { Qt.callLater(gate.reclaimKeys) }
    }
    function screenHoldsKeys() {
        const focused = gate.Window.window ? gate.Window.window.activeFocusItem : null
        if (focused === null) return true  // the window itself lost focus
        for (let i = focused; i; i = i.parent)
            if (i === screen) return true
        return false
    }
    function reclaimKeys() { if (gate.locked && !gate.screenHoldsKeys()) screen.takeFocus() }
    Component.onCompleted: if (gate.locked) screen.takeFocus()
}
