import QtQuick
import Pel
import Pellix.Sync

// The conflicts sync settled on its own, to read and dismiss.
Flickable {
    id: root
    objectName: "sync.conflicts.screen"
    Accessible.name: model ? model.texts.conflictsTitle : ""
    property SyncListsModel model
    readonly property var t: model ? model.texts : ({})
    signal back()
    contentHeight: form.implicitHeight
    clip: true
    Component.onCompleted: if (model) model.appeared()

    PlusForm {
        id: form
        width: root.width
        PlusRowButton { objectName: "sync.conflicts.back"; text: root.t.conflictsTitle; systemImage: "chevron.backward"; onClicked: root.back() }
        PlusNote { width: parent.width; text: root.t.conflictsIntro }
        PlusStatusLine {
            objectName: "sync.conflicts.none"
            visible: root.model && root.model.conflictsEmpty
            status: "success"
            text: root.t.conflictsNone
        }
        Repeater {
            model: root.model ? root.model.conflicts : []
            delegate: Column {
                required property var modelData
                objectName: modelData.objectName
                width: parent ? parent.width : 0
                spacing: 4
                Text { width: parent.width; text: modelData.text; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.body; color: PelColor.textPrimary }
                Text { width: parent.width; text: modelData.from; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.footnote; color: PelColor.textSecondary }
                Text { text: modelData.date; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                PlusRowButton { objectName: modelData.objectName + ".dismiss"; text: root.t.dismiss; onClicked: root.model.dismiss(modelData.id) }
            }
        }
        PlusRowButton {
            objectName: "sync.conflicts.dismissall"
            visible: root.model && !root.model.conflictsEmpty
            text: root.t.dismissAll
            onClicked: root.model.dismissAll()
        }
    }
}
