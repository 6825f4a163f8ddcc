import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.CloudAgentViews

// The job editor: name, prompt, schedule in the job's zone, tools, and the save.
AgentsPage {
    id: root
    objectName: "agents.editor"
    property AgentJobEditorModel model
    readonly property var t: model ? model.texts : ({})
    title: model ? model.title : ""
    Connections {
        target: root.model
        function onCloseRequested() { if (root.stack) root.stack.pop() }
    }

    Column {
        width: parent.width
        spacing: PelSpace.s
        Text { text: root.t.fieldName || ""; textFormat: Text.PlainText; font: PelFont.footnote; color: PelColor.textSecondary }
        TextField {
            objectName: "agents.editor.name"
            width: parent.width
            font: PelFont.body
            text: root.model.name
            background: PelFieldBackground {}
            Accessible.name: root.t.fieldName || ""
            onTextEdited: root.model.name = text
        }
        PlusStatusLine { objectName: "agents.editor.problem.name"; visible: text !== ""; width: parent.width; status: "danger"; text: root.model.nameProblem }
        Text { text: root.t.fieldPrompt || ""; textFormat: Text.PlainText; font: PelFont.footnote; color: PelColor.textSecondary }
        TextArea {
            objectName: "agents.editor.prompt"
            width: parent.width
            height: Math.max(120, implicitHeight)
            font: PelFont.body
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: root.model.prompt
            padding: 4
            Accessible.name: root.t.fieldPrompt || ""
            background: PelFieldBackground {}
            onTextChanged: if (text !== root.model.prompt) root.model.prompt = text
        }
        PlusNote { objectName: "agents.editor.readable"; width: parent.width; text: root.t.promptReadable || "" }
        PlusStatusLine { objectName: "agents.editor.problem.prompt"; visible: text !== ""; width: parent.width; status: "danger"; text: root.model.promptProblem }
    }

    PlusHeader { title: root.t.sectionSchedule || "" }
    Column {
        width: parent.width
        spacing: PelSpace.s
        Row {
            objectName: "agents.editor.repeat"
            spacing: PelSpace.xs
            Accessible.name: root.t.repeatLabel || ""
            PelButton { objectName: "agents.editor.repeat.daily"; role: root.model.weekly ? "secondary" : "primary"; text: root.t.repeatDaily || ""; onClicked: root.model.weekly = false }
            PelButton { objectName: "agents.editor.repeat.weekly"; role: root.model.weekly ? "primary" : "secondary"; text: root.t.repeatWeekly || ""; onClicked: root.model.weekly = true }
        }
        RowLayout {
            visible: root.model.weekly
            width: parent.width
            Text { text: root.t.day || ""; textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary }
            ComboBox {
                id: weekday
                objectName: "agents.editor.weekday"
                model: root.t.weekdays || []
                currentIndex: root.model.weekdayIndex
                onActivated: (index) => root.model.weekdayIndex = index
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    width: weekday.width
                    contentItem: Text { text: modelData; textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary }
                }
            }
        }
        RowLayout {
            objectName: "agents.editor.time"
            width: parent.width
            Accessible.name: root.t.time || ""
            Text { text: root.t.time || ""; textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary }
            SpinBox {
                objectName: "agents.editor.hour"
                from: 0; to: 23; value: root.model.hour
                background: PelFieldBackground {}
                Accessible.name: root.t.time || ""
                onValueModified: root.model.hour = value
            }
            // Hours and minutes read as one time.
            Text { objectName: "agents.editor.time.separator"; text: ":"; font: PelFont.headline; color: PelColor.textPrimary }
            SpinBox {
                objectName: "agents.editor.minute"
                from: 0; to: 59; value: root.model.minute
                background: PelFieldBackground {}
                // Two digits, as a clock writes them.
                textFromValue: (value) => (value < 10 ? "0" : "") + value
                valueFromText: (text) => parseInt(text, 10)
                onValueModified: root.model.minute = value
            }
            Item { Layout.fillWidth: true }
        }
        Text { text: root.t.timeZone || ""; textFormat: Text.PlainText; font: PelFont.footnote; color: PelColor.textSecondary }
        TextField {
            objectName: "agents.editor.zone"
            width: parent.width
            font: PelFont.body
            text: root.model.timezone
            background: PelFieldBackground {}
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            Accessible.name: root.t.timeZone || ""
            onTextEdited: root.model.timezone = text
        }
        PlusStatusLine { objectName: "agents.editor.problem.timezone"; visible: text !== ""; width: parent.width; status: "danger"; text: root.model.zoneProblem }
        PlusNote { objectName: "agents.editor.zonediffers"; visible: text !== ""; width: parent.width; text: root.model.zoneDiffersText }
        PlusRowButton {
            objectName: "agents.editor.usedevicezone"
            visible: root.model.zoneDiffersText !== ""
            text: root.t.useDeviceZone || ""
            onClicked: root.model.useDeviceZone()
        }
        PlusNote { objectName: "agents.editor.zonefallback"; visible: root.model.zoneFallback; width: parent.width; text: root.t.zoneFallback || "" }
        Text { objectName: "agents.editor.nextrun"; visible: text !== ""; width: parent.width; text: root.model.nextRunText; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.body; color: PelColor.textPrimary }
        PlusNote { objectName: "agents.editor.nextrun.device"; visible: text !== ""; width: parent.width; text: root.model.nextRunDeviceText }
        PlusStatusLine { objectName: "agents.editor.clocknote"; visible: text !== ""; width: parent.width; status: "warning"; text: root.model.clockNoteLine }
    }

    PlusHeader { title: root.t.sectionTools || "" }
    // Each tool a label and its switch, side by side: the switch never covers the words.
    Repeater {
        model: root.model.tools
        delegate: RowLayout {
            id: toolRow
            required property var modelData
            width: parent.width
            spacing: PelSpace.m
            Text {
                objectName: "agents.editor.tool.label." + toolRow.modelData.raw
                Layout.fillWidth: true
                text: toolRow.modelData.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.body
                color: PelColor.textPrimary
            }
            PelSwitch {
                objectName: "agents.editor.tool." + toolRow.modelData.raw
                checked: toolRow.modelData.on
                Accessible.name: toolRow.modelData.title
                onToggled: root.model.setTool(toolRow.modelData.raw, checked)
            }
        }
    }
    PlusNote { objectName: "agents.editor.footer"; width: parent.width; text: root.t.editorFooter || "" }

    PlusStatusLine { objectName: "agents.editor.error"; visible: text !== ""; width: parent.width; status: "danger"; text: root.model.errorText }
    PlusStatusLine { visible: root.model.atLimit; width: parent.width; status: "warning"; text: root.t.limitReached || "" }
    PelButton {
        objectName: "agents.editor.save"
        fullWidth: true
        role: "primary"
        text: root.model.saveTitle
        enabled: !root.model.saving && !root.model.atLimit
        onClicked: root.model.save()
    }
}
