import QtQuick
import QtQuick.Controls
import Pel

// The monthly budget card and tokens by provider.
Item {
    id: root
    property QtObject card
    property var providerRows
    objectName: "settings-usage"
    Component.onCompleted: {
        if (card) card.refresh()
        if (providerRows && providerRows.refresh) providerRows.refresh()
    }
    readonly property color levelColor: !card ? PelColor.textSecondary
        : card.level === "exceeded" ? PelColor.statusDanger : card.level === "close" ? PelColor.statusWarning : PelColor.textSecondary
    Column {
        x: PelSpace.xl; y: PelSpace.xl
        width: parent.width - 2 * PelSpace.xl
        spacing: PelSpace.m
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
                    Text { text: "Monthly Budget"; font: PelFont.headline; color: PelColor.textPrimary; width: budget.width - 90; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: "$"; font: PelFont.body; color: PelColor.textPrimary; anchors.verticalCenter: parent.verticalCenter }
                    TextField {
                        objectName: "budget-field"
                        width: 70; horizontalAlignment: TextInput.AlignRight; placeholderText: "Off"
                        text: root.card ? root.card.budgetText : ""
                        onTextEdited: root.card.budgetText = text
                    }
                }
                ProgressBar { visible: root.card && root.card.hasBudget; width: parent.width; value: root.card ? root.card.progress : 0 }
                Row {
                    visible: root.card && root.card.hasBudget
                    width: parent.width
                    Text { text: root.card ? root.card.amountText : ""; font: PelFont.caption; color: root.levelColor; width: parent.width - 60 }
                    Text { objectName: "budget-percent"; text: root.card ? root.card.percentText : ""; font: PelFont.caption; color: root.levelColor }
                }
                Text {
                    visible: root.card && root.card.hasBudget && root.card.notice !== ""
                    width: parent.width; wrapMode: Text.WordWrap
                    text: root.card ? root.card.notice : ""; font: PelFont.caption; color: root.levelColor
                }
                Text {
                    visible: root.card && !root.card.hasBudget
                    text: "Set a monthly cap to track your estimated API spend. Local models are always free."
                    font: PelFont.caption; color: PelColor.textSecondary
                }
            }
        }
        Text { text: "By Provider"; font: PelFont.headline; color: PelColor.textPrimary }
        Text {
            visible: !root.providerRows || root.providerRows.rowCount() === 0
            text: "No usage data yet"
            font: PelFont.callout; color: PelColor.textSecondary
        }
        Repeater {
            model: root.providerRows
            delegate: Column {
                required property string provider
                required property string tokensText
                required property double share
                width: root.width - 2 * PelSpace.xl
                spacing: 6
                Row {
                    width: parent.width
                    Text { text: provider; font: PelFont.callout; color: PelColor.textPrimary; width: parent.width - 80 }
                    Text { text: tokensText; font: PelFont.caption; color: PelColor.textSecondary }
                }
                Rectangle {
                    width: parent.width; height: 8; radius: 4; color: PelColor.surfaceContent
                    Rectangle { width: parent.width * share; height: 8; radius: 4; color: PelColor.accentFill }
                }
            }
        }
    }
}
