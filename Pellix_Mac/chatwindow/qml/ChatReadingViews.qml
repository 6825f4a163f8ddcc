import QtQuick
import Pel
import Pellix.ChatViews
import Pellix.MathViews
import Pellix.Widgets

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
    widget: Component {
        // The reading views bind the block's text once the view exists.
        WidgetBlockView { raw: ""; widgetsEnabled: root.widgetsEnabled }
    }
    pendingWidget: Component {
        WidgetPendingBlockView {}
    }
}
