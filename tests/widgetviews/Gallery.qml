import QtQuick
import Pel
import Pellix.Widgets

// Every face of a widget block in one column, on the appearance's background.
Rectangle {
    id: root
    required property var blocks  // [{name, raw, enabled}]
    required property bool dark
    width: 560
    height: column.implicitHeight + 32
    color: root.dark ? "#101319" : "#F7F8FA"

    Column {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 14
        Repeater {
            model: root.blocks
            WidgetBlockView {
                required property var modelData
                objectName: modelData.name
                width: column.width
                raw: modelData.raw
                widgetsEnabled: modelData.enabled
                dark: root.dark
            }
        }
        WidgetPendingBlockView {
            objectName: "pending"
            width: column.width
            dark: root.dark
        }
    }
}
