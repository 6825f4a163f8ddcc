import QtQuick
import Pel
import Pellix.Sync

// The items that stay on this device only, as texts.
Flickable {
    id: root
    objectName: "sync.notsynced.screen"
    property SyncListsModel model
    readonly property var t: model ? model.texts : ({})
    signal back()
    contentHeight: form.implicitHeight
    clip: true
    Component.onCompleted: if (model) model.appeared()

    PlusForm {
        id: form
        width: root.width
        PlusRowButton { objectName: "sync.notsynced.back"; text: root.t.notSyncedTitle; systemImage: "chevron.backward"; onClicked: root.back() }
        PlusNote { width: parent.width; text: root.t.notSyncedIntro || "" }
        PlusStatusLine {
            objectName: "sync.notsynced.none"
            visible: root.model && root.model.problemsEmpty
            status: "success"
            text: root.t.notSyncedNone || ""
        }
        Repeater {
            model: root.model ? root.model.problems : []
            delegate: Text {
                required property var modelData
                width: parent ? parent.width : 0
                height: Math.max(28, implicitHeight)
                verticalAlignment: Text.AlignVCenter
                text: modelData.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.body
                color: PelColor.textPrimary
            }
        }
    }
}
