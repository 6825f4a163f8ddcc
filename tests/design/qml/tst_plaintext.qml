import QtQuick
import QtQuick.Controls
import QtTest
import Pel

Item {
    id: root
    width: 600
    height: 400
    readonly property string markup: "<b>bold</b><img src=\"file:///nonexistent/planted.png\">"

    Component { id: stockTipComponent; ToolTip { text: root.markup } }
    Component { id: tipComponent; PelToolTip { text: root.markup } }
    Component { id: switchComponent; Switch { text: root.markup; contentItem: PelControlText {} } }
    Component { id: buttonComponent; Button { text: root.markup; contentItem: PelControlText {} } }
    Component { id: dialogComponent; Dialog { header: PelDialogTitle { text: root.markup } } }
    Component {
        id: fieldComponent
        TextField { width: 300; PelPlaceholderText { objectName: "placeholder"; text: root.markup } }
    }

    TestCase {
        name: "PelPlainText"
        when: windowShown

        function make(component) {
            const item = createTemporaryObject(component, root)
            verify(item)
            return item
        }

        // What the stock controls do, and why the views use these items.
        function test_theStockTooltipDrawsMarkup() {
            compare(make(stockTipComponent).contentItem.textFormat, Text.AutoText)
        }

        function test_everyItemDrawsItsTextPlain() {
            const tip = make(tipComponent)
            compare(tip.contentItem.textFormat, Text.PlainText)
            compare(tip.contentItem.text, root.markup)
            for (const component of [switchComponent, buttonComponent]) {
                const control = make(component)
                compare(control.contentItem.textFormat, Text.PlainText)
                compare(control.contentItem.text, root.markup)
            }
            const dialog = make(dialogComponent)
            compare(dialog.header.textFormat, Text.PlainText)
            compare(dialog.header.text, root.markup)
        }

        function test_theSwitchsTextClearsItsIndicator() {
            const control = make(switchComponent)
            waitForRendering(control)
            verify(control.contentItem.leftPadding >= control.indicator.width)
            compare(make(buttonComponent).contentItem.leftPadding, 0)
        }

        function test_thePlaceholderShowsOnlyWhileTheFieldIsEmpty() {
            const field = make(fieldComponent)
            let placeholder = null
            for (let i = 0; i < field.children.length; ++i)
                if (field.children[i].objectName === "placeholder") placeholder = field.children[i]
            verify(placeholder)
            compare(placeholder.textFormat, Text.PlainText)
            verify(placeholder.visible)
            field.text = "typed"
            verify(!placeholder.visible)
        }
    }
}
