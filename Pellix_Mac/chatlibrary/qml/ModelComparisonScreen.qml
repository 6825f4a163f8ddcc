import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// Two provider-and-model pairs on one prompt: the history, the pickers, both replies side by
// side with their time and speed, the judge and the input bar. Every text of a model or the
// store is plain text.
Item {
    id: root
    required property QtObject screen
    objectName: "comparison-screen"

    readonly property color sideA: PelColor.accentFill
    readonly property color sideB: PelColor.statusSuccess

    Component.onCompleted: root.screen.shown()

    Rectangle { anchors.fill: parent; color: PelColor.surfaceCanvas }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Text {
            objectName: "comparison-title"
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            text: root.screen.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: PelFont.headline
            color: PelColor.textPrimary
        }

        // History, oldest first.
        ListView {
            id: history
            objectName: "comparison-history"
            visible: count > 0
            Layout.fillWidth: true
            Layout.fillHeight: root.screen.showsSetup
            Layout.preferredHeight: root.screen.showsSetup ? -1 : Math.min(contentHeight + 2 * PelSpace.m, 220)
            clip: true
            spacing: 12
            topMargin: PelSpace.m; bottomMargin: PelSpace.m
            leftMargin: PelSpace.m; rightMargin: PelSpace.m
            model: root.screen.history
            ScrollBar.vertical: ScrollBar {}
            onCountChanged: positionViewAtEnd()
            delegate: RowLayout {
                required property var modelData
                width: history.width - history.leftMargin - history.rightMargin
                layoutDirection: modelData.isUser ? Qt.RightToLeft : Qt.LeftToRight
                Rectangle {
                    objectName: "comparison-bubble"
                    Layout.maximumWidth: parent.width - 40
                    implicitWidth: Math.min(bubbleText.implicitWidth + 20, parent.width - 40)
                    implicitHeight: bubbleText.implicitHeight + 20
                    radius: 10
                    color: modelData.isUser ? Qt.rgba(root.sideA.r, root.sideA.g, root.sideA.b, 0.15) : PelColor.surfaceInset
                    Text {
                        id: bubbleText
                        anchors.fill: parent
                        anchors.margins: 10
                        text: modelData.content
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: PelFont.body
                        color: PelColor.textPrimary
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 40 }
            }
        }

        // Set-up: header and the two side cards.
        Item {
            objectName: "comparison-setup"
            visible: root.screen.showsSetup
            Layout.fillWidth: true
            Layout.fillHeight: history.count === 0
            Layout.preferredHeight: setup.implicitHeight + 2 * PelSpace.m
            ColumnLayout {
                id: setup
                anchors.centerIn: parent
                width: Math.min(parent.width - 2 * PelSpace.m, 640)
                spacing: 20
                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8
                    PelSymbol { Layout.alignment: Qt.AlignHCenter; name: "square.split.2x1.fill"; pointSize: 40; color: PelColor.statusWarning }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Model Comparison"; textFormat: Text.PlainText
                        font.family: PelFont.title2.family; font.pixelSize: PelFont.title2.pixelSize; font.bold: true
                        color: PelColor.textPrimary
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.leftMargin: 32; Layout.rightMargin: 32
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Choose two models, type a prompt, and see which one gives you the best response."
                        textFormat: Text.PlainText
                        font: PelFont.callout; color: PelColor.textSecondary
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    SideCard { side: 1; tint: root.sideA; Layout.fillWidth: true }
                    PelSymbol { name: "bolt.fill"; pointSize: 17; color: PelColor.statusWarning }
                    SideCard { side: 2; tint: root.sideB; Layout.fillWidth: true }
                }
            }
        }

        // Replies side by side.
        Rectangle { visible: root.screen.showsReplies; Layout.fillWidth: true; height: 1; color: PelColor.borderHairline }
        RowLayout {
            objectName: "comparison-replies"
            visible: root.screen.showsReplies
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 300
            spacing: 0
            ReplyColumn { side: 1; Layout.fillWidth: true; Layout.fillHeight: true; Layout.preferredWidth: 1 }
            Rectangle { Layout.fillHeight: true; width: 1; color: PelColor.borderHairline }
            ReplyColumn { side: 2; Layout.fillWidth: true; Layout.fillHeight: true; Layout.preferredWidth: 1 }
        }

        // The judge.
        Rectangle { visible: root.screen.showsJudgeRow; Layout.fillWidth: true; height: 1; color: PelColor.borderHairline }
        Item {
            objectName: "comparison-judge-row"
            visible: root.screen.showsJudgeRow
            Layout.fillWidth: true
            Layout.preferredHeight: judgeContent.implicitHeight + 16
            ColumnLayout {
                id: judgeContent
                anchors.fill: parent
                anchors.leftMargin: PelSpace.m; anchors.rightMargin: PelSpace.m
                anchors.topMargin: 8; anchors.bottomMargin: 8
                spacing: 6
                RowLayout {
                    objectName: "comparison-verdict"
                    visible: root.screen.hasVerdict
                    spacing: 8
                    PelSymbol {
                        Layout.alignment: Qt.AlignTop
                        name: "checkmark.seal.fill"
                        color: root.screen.verdictIsTie ? PelColor.statusWarning : PelColor.statusSuccess
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Text { objectName: "comparison-verdict-line"; text: root.screen.verdictLine; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary }
                        Text {
                            objectName: "comparison-verdict-rationale"
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: root.screen.verdictRationale; textFormat: Text.PlainText
                            wrapMode: Text.Wrap; font: PelFont.caption; color: PelColor.textSecondary
                        }
                    }
                }
                Button {
                    objectName: "comparison-judge"
                    visible: !root.screen.hasVerdict
                    enabled: !root.screen.isJudging
                    Layout.fillWidth: true
                    onClicked: root.screen.judge()
                    contentItem: RowLayout {
                        BusyIndicator { visible: root.screen.isJudging; running: visible; Layout.preferredWidth: 16; Layout.preferredHeight: 16 }
                        PelSymbol { visible: !root.screen.isJudging; name: "checkmark.seal" }
                        Text {
                            Layout.fillWidth: true
                            text: root.screen.isJudging ? "Judging…" : "Ask AI Judge to pick a winner"
                            textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary
                        }
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: PelColor.borderHairline }

        // Input bar.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            Rectangle {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                implicitHeight: Math.min(prompt.implicitHeight, prompt.font.pixelSize * 1.4 * 8) + 20
                radius: 12
                color: PelColor.surfaceInset
                opacity: prompt.enabled ? 1 : 0.6
                ScrollView {
                    anchors.fill: parent
                    anchors.margins: 10
                    TextArea {
                        id: prompt
                        objectName: "comparison-prompt"
                        enabled: root.screen.promptEnabled
                        placeholderText: "Send a message to compare..."
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        background: null
                        padding: 0
                        text: root.screen.inputText
                        onTextChanged: if (text !== root.screen.inputText) root.screen.inputText = text
                    }
                }
            }
            AbstractButton {
                objectName: "comparison-stop"
                visible: root.screen.inputButton === "stop"
                Layout.alignment: Qt.AlignBottom
                Accessible.name: "Stop"
                onClicked: root.screen.stop()
                contentItem: PelSymbol { name: "stop.circle.fill"; pointSize: 22; color: PelColor.statusDanger }
            }
            AbstractButton {
                objectName: "comparison-send"
                visible: root.screen.inputButton === "send"
                enabled: root.screen.canSend
                Layout.alignment: Qt.AlignBottom
                Accessible.name: "Send"
                onClicked: root.screen.send()
                contentItem: PelSymbol {
                    name: "arrow.up.circle.fill"; pointSize: 22
                    color: root.screen.canSend ? PelColor.accentFill : PelColor.textTertiary
                }
            }
        }
    }

    // One side's provider, model and (while its list loads) progress.
    component SideCard: Rectangle {
        id: card
        required property int side
        required property color tint
        readonly property bool fetching: side === 1 ? root.screen.isFetching1 : root.screen.isFetching2
        readonly property var models: side === 1 ? root.screen.models1 : root.screen.models2
        readonly property string provider: side === 1 ? root.screen.provider1 : root.screen.provider2
        readonly property string model: side === 1 ? root.screen.model1 : root.screen.model2
        objectName: "comparison-card-" + side
        implicitHeight: cardColumn.implicitHeight + 24
        radius: 12
        color: PelColor.surfaceElevated
        border.width: 1
        border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.3)
        function setModel(id) { if (side === 1) root.screen.model1 = id; else root.screen.model2 = id }
        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: card.side === 1 ? "Model A" : "Model B"; textFormat: Text.PlainText
                font.family: PelFont.caption.family; font.pixelSize: PelFont.caption.pixelSize; font.bold: true
                color: card.tint
            }
            ComboBox {
                objectName: "comparison-provider-" + card.side
                Layout.fillWidth: true
                Accessible.name: "Provider"
                model: root.screen.providers
                textRole: "name"
                valueRole: "id"
                currentIndex: root.screen.providers.findIndex(p => p.id === card.provider)
                onActivated: { if (card.side === 1) root.screen.provider1 = currentValue; else root.screen.provider2 = currentValue }
            }
            RowLayout {
                objectName: "comparison-loading-" + card.side
                visible: card.fetching
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8; Layout.bottomMargin: 8
                spacing: 6
                BusyIndicator { running: card.fetching; Layout.preferredWidth: 20; Layout.preferredHeight: 20 }
                Text { text: "Loading..."; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
            }
            ComboBox {
                objectName: "comparison-model-" + card.side
                visible: !card.fetching && card.models.length > 0
                Layout.fillWidth: true
                Accessible.name: "Model"
                model: card.models
                currentIndex: card.models.indexOf(card.model)
                onActivated: index => card.setModel(card.models[index])
            }
            Rectangle {
                visible: !card.fetching && card.models.length === 0
                Layout.fillWidth: true
                implicitHeight: modelField.implicitHeight + 16
                radius: 8
                color: PelColor.surfaceInset
                TextField {
                    id: modelField
                    objectName: "comparison-model-name-" + card.side
                    anchors.fill: parent
                    anchors.leftMargin: 12; anchors.rightMargin: 12
                    placeholderText: "Model name"
                    font: PelFont.caption
                    background: null
                    text: card.model
                    onTextEdited: card.setModel(text)
                }
            }
        }
    }

    // One side's reply: its model, progress or timing, the text and Pick Winner.
    component ReplyColumn: ColumnLayout {
        id: column
        required property int side
        readonly property bool generating: side === 1 ? root.screen.isGenerating1 : root.screen.isGenerating2
        readonly property string stats: side === 1 ? root.screen.stats1 : root.screen.stats2
        readonly property bool canPick: side === 1 ? root.screen.canPick1 : root.screen.canPick2
        objectName: "comparison-column-" + side
        spacing: 0
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8; Layout.bottomMargin: 8
            spacing: 4
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: column.side === 1 ? root.screen.model1 : root.screen.model2
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.family: PelFont.caption.family; font.pixelSize: PelFont.caption.pixelSize; font.weight: Font.DemiBold
                color: PelColor.textPrimary
            }
            BusyIndicator { visible: column.generating; running: visible; Layout.alignment: Qt.AlignHCenter; Layout.preferredWidth: 18; Layout.preferredHeight: 18 }
            Text {
                objectName: "comparison-stats-" + column.side
                visible: !column.generating && text !== ""
                Layout.alignment: Qt.AlignHCenter
                text: column.stats; textFormat: Text.PlainText
                font: PelFont.caption; color: PelColor.textSecondary
            }
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            TextEdit {
                objectName: "comparison-reply-" + column.side
                width: parent.width
                padding: PelSpace.m
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: column.side === 1 ? root.screen.reply1 : root.screen.reply2
                font: PelFont.body
                color: PelColor.textPrimary
            }
        }
        AbstractButton {
            id: pick
            objectName: "comparison-pick-" + column.side
            visible: column.canPick
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            implicitHeight: pickLabel.implicitHeight + 16
            onClicked: root.screen.pickWinner(column.side)
            background: Rectangle { radius: 8; color: column.side === 1 ? "#0A84FF" : "#30D158" }
            contentItem: Item {
                RowLayout {
                    id: pickLabel
                    anchors.centerIn: parent
                    PelSymbol { name: "trophy.fill"; color: "white" }
                    Text {
                        text: "Pick Winner"; textFormat: Text.PlainText
                        font.family: PelFont.callout.family; font.pixelSize: PelFont.callout.pixelSize; font.weight: Font.DemiBold
                        color: "white"
                    }
                }
            }
        }
    }
}
