import QtQuick
import Pel
import Pellix.Widgets

// A complete widget block of a reply: a card, or the fallback with its reason.
Item {
    id: root
    required property string raw
    // The chat's switch for charts and tables; on unless the chat turned it off.
    property bool widgetsEnabled: true
    property bool dark: PelTheme.dark
    readonly property WidgetBlock block: presenter
    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    WidgetBlock {
        id: presenter
        raw: root.raw
        enabled: root.widgetsEnabled
    }
    Component { id: card; WidgetCard { width: root.width; block: presenter; dark: root.dark } }
    Component { id: fallback; WidgetFallbackView { width: root.width; block: presenter; dark: root.dark } }
    Loader {
        id: loader
        width: root.width
        sourceComponent: presenter.isCard ? card : fallback
    }
}
