import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// Deep Research: the composer, the run in progress, the last error and the saved reports; a
// report opens in a sheet above.
Rectangle {
    id: root
    property QtObject model
    objectName: "research-screen"
    color: PelColor.surfaceCanvas
    Component.onCompleted: if (root.model) root.model.shown()

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * PelSpace.l
        clip: true
        Column {
            id: column
            x: PelSpace.l; y: PelSpace.l
            width: parent.width - 2 * PelSpace.l
            spacing: PelSpace.s

            Text { text: "Deep Research"; font: PelFont.title3; color: PelColor.textPrimary; textFormat: Text.PlainText }

            PelSectionHeader { title: "New research"; topPadding: PelSpace.s }
            Rectangle {
                width: parent.width
                height: composer.implicitHeight + 2 * PelSpace.m
                radius: PelRadius.l
                color: PelColor.surfaceContent
                Column {
                    id: composer
                    x: PelSpace.m; y: PelSpace.m
                    width: parent.width - 2 * PelSpace.m
                    spacing: PelSpace.s

                    Rectangle {
                        width: parent.width
                        // Two to five lines of the question.
                        height: Math.min(Math.max(questionField.implicitHeight, 2 * metrics.height + 16), 5 * metrics.height + 16)
                        radius: 6; color: PelColor.surfaceCanvas
                        border.width: 1; border.color: PelColor.borderHairline
                        clip: true
                        FontMetrics { id: metrics; font: PelFont.body }
                        TextArea {
                            id: questionField
                            objectName: "research-question"
                            anchors.fill: parent; anchors.margins: 2
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            font: PelFont.body
                            background: null
                            placeholderText: "What do you want to find out?"
                            Accessible.name: "Question"
                            text: root.model ? root.model.question : ""
                            onTextChanged: if (root.model && text !== root.model.question) root.model.question = text
                        }
                    }

                    RowLayout {
                        width: parent.width
                        spacing: PelSpace.s
                        Text { text: "Sources"; font: PelFont.body; color: PelColor.textPrimary; textFormat: Text.PlainText }
                        Item { Layout.fillWidth: true }
                        Row {
                            spacing: 0
                            Repeater {
                                model: [{ raw: "web", label: "The web" }, { raw: "local", label: "My files only" }]
                                delegate: PelButton {
                                    required property var modelData
                                    objectName: "research-mode-" + modelData.raw
                                    role: root.model && root.model.mode === modelData.raw ? "primary" : "secondary"
                                    text: modelData.label
                                    Accessible.checked: root.model && root.model.mode === modelData.raw
                                    onClicked: root.model.mode = modelData.raw
                                }
                            }
                        }
                    }

                    Column {
                        objectName: "research-knowledge-bases"
                        visible: root.model && root.model.mode === "local"
                        width: parent.width
                        spacing: PelSpace.xs
                        Text {
                            objectName: "research-no-bases"
                            visible: root.model && root.model.knowledgeBases.length === 0
                            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
                            text: "No knowledge bases yet — add a watched folder or a knowledge base first."
                            font: PelFont.caption; color: PelColor.textSecondary
                        }
                        Repeater {
                            model: root.model ? root.model.knowledgeBases : []
                            delegate: RowLayout {
                                required property var modelData
                                width: parent.width
                                spacing: PelSpace.s
                                PelSymbol { name: modelData.symbol; color: PelColor.textSecondary }
                                Text { Layout.fillWidth: true; elide: Text.ElideRight; text: modelData.name; font: PelFont.body; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                PelSwitch {
                                    objectName: "research-base-" + modelData.id
                                    checked: modelData.selected
                                    Accessible.name: modelData.name
                                    onToggled: root.model.setKnowledgeBaseSelected(modelData.id, checked)
                                }
                            }
                        }
                    }

                    RowLayout {
                        width: parent.width
                        spacing: PelSpace.s
                        Text { text: "Depth"; font: PelFont.body; color: PelColor.textPrimary; textFormat: Text.PlainText }
                        Item { Layout.fillWidth: true }
                        ComboBox {
                            objectName: "research-depth"
                            Layout.preferredWidth: 320
                            model: root.model ? root.model.depthChoices : []
                            textRole: "text"
                            valueRole: "raw"
                            currentIndex: root.model ? indexOfValue(root.model.depth) : 1
                            onActivated: root.model.depth = currentValue
                        }
                    }

                    Column {
                        objectName: "research-consent"
                        visible: root.model && root.model.needsConsent
                        width: parent.width
                        spacing: PelSpace.xs
                        Text { text: root.model ? root.model.consentTitle : ""; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary }
                        Text { width: parent.width; text: root.model ? root.model.consentBody : ""; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.caption; color: PelColor.textSecondary }
                        Row {
                            spacing: PelSpace.s
                            PelButton { objectName: "research-consent-agree"; text: "I understand, continue"; onClicked: root.model.answerConsent(true) }
                            PelButton { objectName: "research-consent-decline"; role: "secondary"; text: "Not now"; onClicked: root.model.answerConsent(false) }
                        }
                    }

                    Row {
                        spacing: PelSpace.s
                        PelButton {
                            objectName: "research-start"
                            text: root.model ? root.model.startTitle : "Research"
                            enabled: root.model && root.model.canStart
                            onClicked: root.model.start()
                        }
                        PelButton {
                            objectName: "research-cancel"
                            visible: root.model && root.model.isRunning
                            role: "destructive"
                            text: "Cancel"
                            onClicked: root.model.cancel()
                        }
                    }
                }
            }
            Text {
                objectName: "research-footer"
                width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
                text: root.model ? root.model.footer : ""
                font: PelFont.caption; color: PelColor.textSecondary
            }

            Column {
                objectName: "research-progress"
                visible: root.model && root.model.showsProgress
                width: parent.width
                spacing: PelSpace.xs
                PelSectionHeader { title: root.model ? root.model.progressHeader : ""; topPadding: PelSpace.s }
                RowLayout {
                    width: parent.width
                    spacing: PelSpace.s
                    BusyIndicator { Layout.preferredWidth: 20; Layout.preferredHeight: 20; running: parent.visible }
                    Text { objectName: "research-stage"; text: root.model ? root.model.stageText : ""; font: PelFont.body; color: PelColor.textPrimary; textFormat: Text.PlainText }
                    Item { Layout.fillWidth: true }
                    Text { text: root.model ? root.model.progressCounts : ""; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                }
                Repeater {
                    model: root.model ? root.model.subQuestionRows : []
                    delegate: Row {
                        required property var modelData
                        spacing: PelSpace.xs
                        PelSymbol { name: modelData.done ? "checkmark.circle.fill" : "circle"; color: modelData.done ? PelColor.textPrimary : PelColor.textSecondary }
                        Text { width: column.width - 30; wrapMode: Text.WordWrap; text: modelData.text; font: PelFont.caption; color: modelData.done ? PelColor.textPrimary : PelColor.textSecondary; textFormat: Text.PlainText }
                    }
                }
            }

            Text {
                objectName: "research-error"
                visible: text !== ""
                width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
                text: root.model ? root.model.lastError : ""
                font: PelFont.caption; color: PelColor.statusDanger
            }

            PelSectionHeader { title: "Reports"; topPadding: PelSpace.s }
            Text {
                objectName: "research-no-reports"
                visible: root.model && root.model.reports.length === 0
                width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
                text: "Reports you run are kept here, filed in the “Research” knowledge base, and can be attached to any chat."
                font: PelFont.caption; color: PelColor.textSecondary
            }
            Repeater {
                model: root.model ? root.model.reports : []
                delegate: AbstractButton {
                    id: reportRow
                    required property var modelData
                    required property int index
                    objectName: "research-report-" + modelData.id
                    width: column.width
                    height: rowText.implicitHeight + 2 * PelSpace.s
                    Accessible.name: modelData.question
                    background: Rectangle { radius: PelRadius.m; color: reportRow.hovered ? PelColor.surfaceContent : "transparent" }
                    contentItem: Column {
                        id: rowText
                        x: PelSpace.s; y: PelSpace.s
                        spacing: 2
                        Text { width: reportRow.width - 2 * PelSpace.s; maximumLineCount: 2; elide: Text.ElideRight; wrapMode: Text.WordWrap; text: reportRow.modelData.question; font: PelFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
                        Text { width: reportRow.width - 2 * PelSpace.s; elide: Text.ElideRight; text: reportRow.modelData.caption; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                    }
                    onClicked: root.model.openReport(modelData.id)
                    TapHandler { acceptedButtons: Qt.RightButton; onTapped: reportMenu.popup() }
                    Menu { id: reportMenu; MenuItem { text: "Delete"; onTriggered: root.model.deleteReports([reportRow.index]) } }
                }
            }
        }
    }

    // The report sheet.
    Rectangle {
        anchors.fill: parent
        visible: root.model && root.model.reportOpen
        color: Qt.rgba(0, 0, 0, 0.35)
        MouseArea { anchors.fill: parent }
        Rectangle {
            objectName: "research-report-sheet"
            anchors.centerIn: parent
            width: Math.max(680, Math.min(parent.width - 2 * PelSpace.l, 820))
            height: Math.max(600, parent.height - 2 * PelSpace.l)
            radius: PelRadius.l
            color: PelColor.surfaceCanvas
            clip: true
            Loader {
                anchors.fill: parent
                active: root.model && root.model.reportOpen
                sourceComponent: ResearchReportView {
                    report: root.model.report
                    onDone: root.model.closeReport()
                }
            }
        }
    }
}
