import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.ChatViews

// A column of blocks, each made by its kind's view; quotes and list items nest
// another column through a Loader.
Column {
    id: root
    property var blocks
    property color textColor: PelColor.textPrimary
    // The host's views for formulas and widgets; none: they show as source.
    property ChatBlockViews views: null
    // The views of the block kinds, one set for the message and every column in it.
    required property ChatBlockKinds kinds
    spacing: 8

    function hostedView(kind) {
        if (!views) return null
        switch (kind) {
        case "math": return views.displayMath
        case "mathPending": return views.pendingMath
        case "widget": return views.widget
        case "widgetPending": return views.pendingWidget
        }
        return null
    }
    width: parent ? parent.width : implicitWidth

    Repeater {
        model: root.blocks
        delegate: Loader {
            id: cell
            required property string kind
            required property string markup
            required property int level
            required property string spoken
            required property string content
            required property var child
            // The column's colour and views, which the view of the block reads from here.
            readonly property color textColor: root.textColor
            readonly property ChatBlockViews views: root.views
            readonly property Component hosted: root.hostedView(kind)
            width: root.width
            sourceComponent: hosted ? hosted : root.kinds.view(kind)
            // A host's view belongs to another context: its block is bound here.
            onLoaded: {
                if (!hosted) return
                item.width = Qt.binding(() => cell.width)
                if (kind === "math") item.tex = Qt.binding(() => cell.content)
                else if (kind === "mathPending") item.partial = Qt.binding(() => cell.content)
                else if (kind === "widget") item.raw = Qt.binding(() => cell.content)
            }
        }
    }
}
