import QtQuick
import Pel
import Pellix.ChatViews
import Pellix.MathViews

// The chat window's views for formulas and widget blocks in its messages.
ChatBlockViews {
    id: root
    // The chat's switch for charts and tables.
    property bool widgetsEnabled: true

    displayMath: Component {
        MathBlockView { bodyPointSize: PelFont.body.pixelSize; dark: PelTheme.dark }
    }
    pendingMath: Component {
        MathPendingView { dark: PelTheme.dark }
    }
    // The widget views come from their files inside a holder, so their types (and the dialogs
    // a card uses) load with the first widget block a chat shows, not with every reply.
    widget: Component {
        Loader {
            id: widgetHolder
            // The reading views bind the block's text once the holder exists.
            property string raw: ""
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/Widgets/qml/WidgetBlockView.qml", {
                raw: Qt.binding(() => widgetHolder.raw), widgetsEnabled: Qt.binding(() => root.widgetsEnabled) })
        }
    }
    pendingWidget: Component {
        Loader { source: "qrc:/qt/qml/Pellix/Widgets/qml/WidgetPendingBlockView.qml" }
    }
}
