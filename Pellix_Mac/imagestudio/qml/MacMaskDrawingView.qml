import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ImageStudio

// The mask editor: paint, erase, clear, or pick a subject the detector found.
ColumnLayout {
    id: root
    objectName: "mask-drawing-view"
    property QtObject model
    spacing: 8
    Component.onCompleted: if (model) model.appeared()

    Item {
        Layout.fillWidth: true
        Layout.preferredHeight: 300
        MaskCanvas {
            id: canvas
            anchors.fill: parent
            model: root.model
        }
        // A MouseArea, not a drag handler: a click without movement is a one-point stroke.
        MouseArea {
            objectName: "mask-input"
            anchors.fill: parent
            preventStealing: true
            onPressed: (mouse) => root.model.addPoint(mouse.x, mouse.y)
            onPositionChanged: (mouse) => { if (pressed) root.model.addPoint(mouse.x, mouse.y) }
            onReleased: root.model.endStroke(width, height)
            onCanceled: root.model.endStroke(width, height)
        }
    }

    ScrollView {
        objectName: "mask-subjects"
        visible: root.model && root.model.subjects.length > 0
        Layout.fillWidth: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        Row {
            spacing: 8
            Repeater {
                model: root.model ? root.model.subjects : []
                delegate: Button {
                    required property var modelData
                    objectName: "mask-subject-" + modelData.id
                    text: modelData.label
                    contentItem: PelControlText {}
                    font: AppFont.caption
                    onClicked: root.model.selectSubject(modelData.id)
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        PelSwitch {
            objectName: "mask-erase"
            Accessible.name: "Erase"
            checked: root.model ? root.model.isErasing : false
            onToggled: root.model.isErasing = checked
        }
        Slider {
            objectName: "mask-brush-size"
            Accessible.name: "Brush size"
            Layout.preferredWidth: 100
            from: 10; to: 80
            value: root.model ? root.model.brushSize : 30
            onMoved: root.model.brushSize = value
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "mask-clear"
            text: "Clear"
            onClicked: root.model.clear()
        }
    }
}
