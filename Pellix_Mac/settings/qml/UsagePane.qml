import QtQuick
import QtQuick.Controls
import Pel

// The monthly budget card, then tokens and estimated costs overall, by provider, by model, for
// autonomous agents and for the busiest threads.
Item {
    id: root
    property QtObject card
    property var providerRows
    property QtObject usage
    objectName: "settings-usage"
    Component.onCompleted: {
        if (card) card.refresh()
        if (usage) usage.shown()
        else if (providerRows && providerRows.refresh) providerRows.refresh()
    }
    readonly property color levelColor: !card ? PelColor.textSecondary
        : card.level === "exceeded" ? PelColor.statusDanger : card.level === "close" ? PelColor.statusWarning : PelColor.textSecondary
    readonly property color levelBarColor: !card ? PelColor.statusSuccess
        : card.level === "exceeded" ? PelColor.statusDanger : card.level === "close" ? PelColor.statusWarning : PelColor.statusSuccess
    component UsageCard: Rectangle {
        default property alias content: inner.data
        property string symbol
        property color symbolColor
        property string title
        width: parent ? parent.width : 0
        height: inner.implicitHeight + 2 * PelSpace.m
        radius: 16
        color: PelColor.surfaceContent
        Column {
            id: inner
            x: PelSpace.m; y: PelSpace.m
            width: parent.width - 2 * PelSpace.m
            spacing: 12
            Row {
                spacing: PelSpace.s
                PelSymbol { name: symbol; color: symbolColor; pointSize: 15; anchors.verticalCenter: parent.verticalCenter }
                Text { text: title; font: PelFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
            }
        }
    }
    component StatBadge: Rectangle {
        property string title
        property string value
        property color tint
        height: badgeColumn.implicitHeight + 16
        radius: 10
        color: Qt.alpha(tint, 0.1)
        Column {
            id: badgeColumn
            anchors.centerIn: parent
            spacing: 4
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: value; font.pixelSize: PelFont.title2.pixelSize; font.bold: true; color: tint; textFormat: Text.PlainText }
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: title; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
        }
    }
    component Line: Row {
        property string label
        property string value
        property font valueFont: PelFont.callout
        width: parent ? parent.width : 0
        Text { width: parent.width - valueText.width; text: label; font: PelFont.callout; color: PelColor.textSecondary; textFormat: Text.PlainText }
        Text { id: valueText; text: value; font: valueFont; color: PelColor.textPrimary; textFormat: Text.PlainText }
    }
    // A card with nothing to show says so in the one text every card uses.
    component EmptyLine: Text {
        text: "No usage recorded yet."
        width: parent ? parent.width : 0
        horizontalAlignment: Text.AlignHCenter
        font: PelFont.callout; color: PelColor.textSecondary
        topPadding: PelSpace.s; bottomPadding: PelSpace.s
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * PelSpace.xl
        clip: true
        Column {
            id: column
            x: PelSpace.xl; y: PelSpace.xl
            width: parent.width - 2 * PelSpace.xl
            spacing: 20
            Text { text: "Usage & Costs"; font: PelFont.title2; color: PelColor.textPrimary }
            Rectangle {
                objectName: "budget-card"
                width: parent.width; height: budget.implicitHeight + 2 * PelSpace.m
                radius: 16; color: PelColor.surfaceInset
                Column {
                    id: budget
                    x: PelSpace.m; y: PelSpace.m
                    width: parent.width - 2 * PelSpace.m
                    spacing: 12
                    Row {
                        spacing: 4
                        Row {
                            width: budget.width - 90
                            spacing: PelSpace.s
                            anchors.verticalCenter: parent.verticalCenter
                            PelSymbol { name: "creditcard"; anchors.verticalCenter: parent.verticalCenter }
                            Text { text: "Monthly Budget"; font: PelFont.headline; color: PelColor.textPrimary }
                        }
                        Text { text: "$"; font: PelFont.body; color: PelColor.textPrimary; anchors.verticalCenter: parent.verticalCenter }
                        TextField {
                            background: PelFieldBackground {}
                            objectName: "budget-field"
                            width: 70; horizontalAlignment: TextInput.AlignRight; placeholderText: "Off"
                            text: root.card ? root.card.budgetText : ""
                            onTextEdited: root.card.budgetText = text
                        }
                    }
                    Rectangle {
                        visible: root.card && root.card.hasBudget
                        width: parent.width; height: 6; radius: 3; color: PelColor.surfaceContent
                        Rectangle { width: parent.width * (root.card ? root.card.progress : 0); height: 6; radius: 3; color: root.levelBarColor }
                    }
                    Row {
                        visible: root.card && root.card.hasBudget
                        width: parent.width
                        Text {
                            textFormat: Text.PlainText
                            text: root.card ? root.card.amountText : ""; font: PelFont.caption; color: root.levelColor; width: parent.width - 60
                            Accessible.name: root.card ? root.card.amountSpoken : ""
                        }
                        Text { objectName: "budget-percent"; text: root.card ? root.card.percentText : ""; font: PelFont.caption; color: root.levelColor; textFormat: Text.PlainText }
                    }
                    Text {
                        textFormat: Text.PlainText
                        visible: root.card && root.card.hasBudget && root.card.notice !== ""
                        width: parent.width; wrapMode: Text.WordWrap
                        text: root.card ? root.card.notice : ""; font: PelFont.caption; color: root.levelColor
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "budget-raised"
                        visible: text !== ""
                        width: parent.width; wrapMode: Text.WordWrap
                        text: root.card ? root.card.raisedText : ""; font: PelFont.caption; color: PelColor.textSecondary
                        Accessible.name: root.card ? root.card.raisedSpoken : ""
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "usage-approx-footnote"
                        visible: root.card && root.card.hasBudget && text !== ""
                        width: parent.width; wrapMode: Text.WordWrap
                        text: root.card ? root.card.footnote : ""; font: PelFont.caption; color: PelColor.textSecondary
                    }
                    Text {
                        visible: root.card && !root.card.hasBudget
                        width: parent.width; wrapMode: Text.WordWrap
                        text: "Set a monthly cap to track your estimated API spend. Local models are always free."
                        font: PelFont.caption; color: PelColor.textSecondary
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "budget-counted"
                        visible: text !== ""
                        width: parent.width; wrapMode: Text.WordWrap
                        text: root.card ? root.card.countedText : ""
                        font: PelFont.caption; color: PelColor.textSecondary
                    }
                }
            }

            UsageCard {
                objectName: "usage-overall"
                visible: root.usage !== null
                symbol: "chart.bar.fill"; symbolColor: PelColor.accentFill; title: "Overall Usage"
                Row {
                    width: parent.width
                    spacing: 20
                    StatBadge { objectName: "usage-total"; width: (parent.width - 40) / 3; title: "Total Tokens"; value: root.usage ? root.usage.totalTokens : ""; tint: PelColor.accentFill }
                    StatBadge { width: (parent.width - 40) / 3; title: "Prompt"; value: root.usage ? root.usage.promptTokens : ""; tint: PelColor.statusSuccess }
                    StatBadge { width: (parent.width - 40) / 3; title: "Completion"; value: root.usage ? root.usage.completionTokens : ""; tint: PelColor.chart3 }
                }
                Row {
                    visible: root.usage && root.usage.costText !== ""
                    width: parent.width
                    topPadding: 4
                    Text { width: parent.width - cost.width; text: "Estimated Cost"; font: PelFont.callout; color: PelColor.textSecondary; anchors.verticalCenter: parent.verticalCenter }
                    Text { id: cost; text: root.usage ? root.usage.costText : ""; font.pixelSize: PelFont.title2.pixelSize; font.bold: true; color: PelColor.statusSuccess; textFormat: Text.PlainText }
                }
                Text { visible: text !== ""; width: parent.width; wrapMode: Text.WordWrap; text: root.usage ? root.usage.cachingLine : ""; font: PelFont.callout; color: PelColor.statusSuccess; textFormat: Text.PlainText }
                Line { label: "Messages"; value: root.usage ? root.usage.messageCount : 0 }
                Line { label: "Threads"; value: root.usage ? root.usage.threadCount : 0 }
                Line { objectName: "usage-date-range"; label: "Date Range"; value: root.usage ? root.usage.dateRange : "—"; valueFont: PelFont.caption }
            }

            UsageCard {
                objectName: "usage-by-provider"
                symbol: "server.rack"; symbolColor: PelColor.chart4; title: "By Provider"
                // The repeater's count follows the rows; a call to rowCount() would be read once.
                EmptyLine { objectName: "usage-by-provider-empty"; visible: providerRepeater.count === 0 }
                Repeater {
                    id: providerRepeater
                    model: root.providerRows
                    delegate: Column {
                        required property string provider
                        required property string tokensText
                        required property double share
                        required property string barColor
                        required property string costText
                        width: parent.width
                        spacing: 6
                        Row {
                            width: parent.width
                            spacing: 8
                            Text { text: provider; font.pixelSize: PelFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary; width: parent.width - tokens.width - providerCost.width - 16; textFormat: Text.PlainText }
                            Text { id: tokens; text: tokensText; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                            Text { id: providerCost; text: costText; font: PelFont.caption; color: PelColor.statusSuccess; textFormat: Text.PlainText }
                        }
                        Rectangle {
                            width: parent.width; height: 8; radius: 4; color: PelColor.surfaceInset
                            Rectangle { width: parent.width * share; height: 8; radius: 4; color: barColor }
                        }
                    }
                }
            }

            UsageCard {
                objectName: "usage-by-model"
                visible: root.usage !== null
                symbol: "cpu"; symbolColor: PelColor.chart1; title: "By Model"
                EmptyLine { visible: root.usage && root.usage.models.length === 0 }
                Repeater {
                    model: root.usage ? root.usage.models : []
                    delegate: Column {
                        required property var modelData
                        required property int index
                        width: parent.width
                        spacing: 4
                        Row {
                            width: parent.width
                            spacing: 6
                            Text { width: parent.width - badge.width - price.width - 12; elide: Text.ElideRight; text: modelData.model; font.pixelSize: PelFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                            Text { id: badge; text: modelData.badge; font: PelFont.caption2; color: PelColor.textSecondary; anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText }
                            Text { id: price; text: modelData.price; font: PelFont.caption; color: modelData.isFree ? PelColor.statusSuccess : PelColor.statusWarning; textFormat: Text.PlainText }
                        }
                        Row {
                            width: parent.width
                            Text { width: parent.width / 3; text: "IN: " + modelData.inTokens; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                            Text { width: parent.width / 3; text: "OUT: " + modelData.outTokens; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                            Text { width: parent.width / 3; horizontalAlignment: Text.AlignRight; text: "TOTAL: " + modelData.totalTokens; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                        }
                        Rectangle { visible: index < root.usage.models.length - 1; width: parent.width; height: 1; color: PelColor.borderHairline }
                    }
                }
            }

            UsageCard {
                objectName: "usage-agents"
                visible: root.usage !== null && root.usage.hasRuns
                symbol: "bolt.fill"; symbolColor: PelColor.statusWarning; title: "Autonomous Agents"
                Row {
                    width: parent.width
                    spacing: 8
                    Text { width: parent.width - runTokens.width - runCost.width - 16; text: root.usage ? root.usage.runsText : ""; font: PelFont.callout; color: PelColor.textSecondary; textFormat: Text.PlainText }
                    Text { id: runTokens; text: root.usage ? root.usage.runTokens : ""; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                    Text { id: runCost; text: root.usage ? root.usage.runCost : ""; font: PelFont.caption; color: PelColor.statusSuccess; textFormat: Text.PlainText }
                }
            }

            UsageCard {
                objectName: "usage-top-threads"
                visible: root.usage !== null
                symbol: "list.bullet.rectangle.portrait"; symbolColor: PelColor.statusWarning; title: "Top Threads"
                EmptyLine { visible: root.usage && root.usage.topThreads.length === 0 }
                Repeater {
                    model: root.usage ? root.usage.topThreads : []
                    delegate: Column {
                        required property var modelData
                        required property int index
                        width: parent.width
                        spacing: 6
                        Row {
                            width: parent.width
                            Text { width: 24; text: modelData.position; font: PelFont.caption; color: PelColor.textSecondary; anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText }
                            Column {
                                width: parent.width - 24 - 90
                                spacing: 2
                                Text { width: parent.width; elide: Text.ElideRight; text: modelData.title; font: PelFont.callout; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                Text { text: modelData.messages; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                            }
                            Column {
                                width: 90
                                spacing: 2
                                Text { width: parent.width; horizontalAlignment: Text.AlignRight; text: modelData.tokens; font.pixelSize: PelFont.caption.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                Text { visible: modelData.cost !== ""; width: parent.width; horizontalAlignment: Text.AlignRight; text: modelData.cost; font: PelFont.caption; color: PelColor.statusSuccess; textFormat: Text.PlainText }
                            }
                        }
                        Rectangle { visible: index < root.usage.topThreads.length - 1; width: parent.width; height: 1; color: PelColor.borderHairline }
                    }
                }
            }

            Text {
                objectName: "usage-price-footnote"
                visible: root.usage !== null
                x: PelSpace.m; width: parent.width - 2 * PelSpace.m
                wrapMode: Text.WordWrap
                text: root.usage ? root.usage.priceFootnote : ""
                textFormat: Text.PlainText
                font: PelFont.caption; color: PelColor.textTertiary
            }
        }
    }
}
