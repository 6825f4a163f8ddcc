import QtQuick
import QtTest
import Pel
import "helpers.js" as H

Item {
    id: root
    width: 800
    height: 600

    Component {
        id: rowComponent
        PelListRow {
            width: 360
            title: "Model"
            subtitle: "Runs on this computer"
            systemImage: "cpu"
            Rectangle {
                objectName: "trailing-marker"
                property int taps: 0
                width: 40
                height: 20
                color: "red"
            }
        }
    }
    // The empty state spans its container; the holder plays the container.
    Component {
        id: emptyComponent
        Item {
            property alias empty: state
            height: 400
            PelEmptyState {
                id: state
                systemImage: "tray"
                title: "Nothing here yet"
            }
        }
    }
    Component {
        id: headerComponent
        PelSectionHeader { title: "Recent Chats" }
    }
    Component {
        id: sheetComponent
        PelSheetHeader { width: 400; title: "Settings"; closeTitle: "OK" }
    }
    Component {
        id: statComponent
        PelStatCard { width: 160; value: "12 345 678 901 234"; caption: "Tokens"; systemImage: "chart.bar.fill" }
    }

    TestCase {
        id: testCase
        name: "PelRows"
        when: windowShown

        function init() { PelTheme.typeSize = "large" }
        function cleanup() { PelTheme.typeSize = "large" }

        function make(component, props) {
            const item = createTemporaryObject(component, root, props || {})
            verify(item)
            waitForItemPolished(item)
            waitForRendering(item)
            return item
        }

        function test_listRowSwitchesLayoutAtAccessibilitySizes_data() {
            return [
                { tag: "large", size: "large", vertical: false },
                { tag: "xxxLarge", size: "xxxLarge", vertical: false },
                { tag: "accessibility1", size: "accessibility1", vertical: true },
                { tag: "accessibility5", size: "accessibility5", vertical: true },
            ]
        }

        function test_listRowSwitchesLayoutAtAccessibilitySizes(data) {
            const row = make(rowComponent)
            const marker = H.find(row, "trailing-marker")
            marker.taps = 7  // state inside the trailing view must survive the switch
            PelTheme.typeSize = data.size
            waitForItemPolished(H.find(row, "pel-list-row-layout"))
            const tile = H.find(row, "pel-list-row-tile")
            const texts = H.find(row, "pel-list-row-texts")
            compare(row.vertical, data.vertical)
            compare(H.find(row, "pel-list-row-spacer").visible, !data.vertical)
            compare(H.find(row, "trailing-marker"), marker)
            compare(marker.taps, 7)
            const tilePos = tile.mapToItem(row, 0, 0)
            const textPos = texts.mapToItem(row, 0, 0)
            const markPos = marker.mapToItem(row, 0, 0)
            if (data.vertical) {
                compare(tilePos.x, 0)
                compare(textPos.x, 0)
                compare(markPos.x, 0)
                compare(textPos.y, tilePos.y + tile.height + 8)
                verify(markPos.y >= textPos.y + texts.height + 8 - 0.5)
            } else {
                compare(tilePos.x, 0)
                compare(textPos.x, tile.width + 12)
                compare(markPos.x + marker.width, row.width)  // pushed to the trailing edge
                verify(markPos.x - (textPos.x + texts.width) >= 8)
            }
            verify(row.height >= 28)
        }

        function test_listRowWithoutSymbolOrSubtitle() {
            const row = make(rowComponent, { systemImage: undefined, subtitle: undefined })
            compare(H.find(row, "pel-list-row-tile").visible, false)
            compare(H.find(row, "pel-list-row-subtitle").visible, false)
            compare(H.find(row, "pel-list-row-texts").mapToItem(row, 0, 0).x, 0)
            compare(row.Accessible.name, "Model")
        }

        function test_emptyStateWidthIsCapped_data() {
            return [
                { tag: "wide", width: 1000, block: 440 },
                { tag: "narrow", width: 300, block: 300 },
            ]
        }

        function test_emptyStateWidthIsCapped(data) {
            const empty = make(emptyComponent, { width: data.width }).empty
            compare(empty.width, data.width)
            const block = H.find(empty, "pel-empty-state-block")
            compare(block.width, data.block)
            compare(block.mapToItem(empty, 0, 0).x, (data.width - data.block) / 2)
            compare(H.find(empty, "pel-empty-state-message").visible, false)
        }

        function test_emptyStateButtonNeedsTitleAndAction() {
            const titleOnly = make(emptyComponent, { width: 500 }).empty
            titleOnly.actionTitle = "Add"
            compare(H.find(titleOnly, "pel-empty-state-action").visible, false)
            const actionOnly = make(emptyComponent, { width: 500 }).empty
            actionOnly.action = function() {}
            compare(H.find(actionOnly, "pel-empty-state-action").visible, false)
            const both = make(emptyComponent, { width: 500 }).empty
            both.actionTitle = "Add"
            both.action = function() {}
            both.message = "Add one"

            compare(H.find(both, "pel-empty-state-action").visible, true)
            compare(H.find(both, "pel-empty-state-message").visible, true)
        }

        function test_sectionHeaderIsUpperCaseHeading() {
            const header = createTemporaryObject(headerComponent, root)  // a Text: nothing to polish
            waitForRendering(header)
            compare(header.text, "RECENT CHATS")
            compare(header.Accessible.role, Accessible.Heading)
            compare(header.width, root.width)
        }

        function test_sheetHeaderCloseTargetIsLargeEnough() {
            let closed = 0
            const sheet = make(sheetComponent, { closeAction: function() { closed++ } })
            const close = H.find(sheet, "pel-sheet-header-close")
            verify(close.width >= 28 && close.height >= 28)
            compare(H.find(sheet, "pel-sheet-header-subtitle").visible, false)
            const title = H.find(sheet, "pel-sheet-header-title")
            fuzzyCompare(close.mapToItem(sheet, 0, close.baselineOffset).y,
                         title.mapToItem(sheet, 0, title.baselineOffset).y, 0.5)
            compare(title.mapToItem(sheet, 0, 0).y, 12)
            mouseClick(close)
            compare(closed, 1)
        }

        function test_statCardShrinksValueBeforeTruncating() {
            const card = make(statComponent)
            const value = H.find(card, "pel-stat-card-value")
            compare(value.minimumPixelSize, Math.floor(PelFont.title2.pixelSize * 0.7))
            compare(value.fontSizeMode, Text.HorizontalFit)
            compare(value.maximumLineCount, 1)
            compare(card.width, 160)
        }
    }
}
