import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ChatViews

// The action form: an intent's title and summary, one control per parameter, and the run's
// dialogue or error. Decisions (what is sent, when Run is allowed) are the form model's.
Rectangle {
    id: root
    property QtObject form
    objectName: "intent-action-form"
    color: PelColor.surfaceCanvas

    // The stock controls draw from the palette: the appearance's colours, so the pickers,
    // fields and steppers follow the dark scheme too.
    Control {
        anchors.fill: parent
        palette.base: PelColor.surfaceContent
        palette.text: PelColor.textPrimary
        palette.button: PelColor.surfaceContent
        palette.buttonText: PelColor.textPrimary
        palette.window: PelColor.surfaceContent
        palette.windowText: PelColor.textPrimary
        palette.highlight: PelColor.accentFill
        palette.mid: PelColor.borderInput
        palette.dark: PelColor.borderInput
        palette.light: PelColor.surfaceContent
        palette.midlight: PelColor.surfaceInset
        palette.placeholderText: PelColor.textSecondary

        contentItem: Flickable {
            id: page
            objectName: "intent-action-page"
            contentHeight: column.implicitHeight + 2 * PelSpace.l
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // Shown whenever there is more below, so a long answer reads as one that goes on.
            ScrollBar.vertical: ScrollBar {
                objectName: "intent-action-scrollbar"
                policy: page.contentHeight > page.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }
            // A new answer is brought into view from its start, also while its blocks arrive (a
            // long one is parsed off the main thread), until the reader scrolls.
            property var shownAnswer: null
            property bool bringingAnswer: false
            function showAnswer() {
                contentY = Math.max(0, Math.min(result.y + column.y - PelSpace.s, contentHeight - height))
            }
            onContentHeightChanged: if (bringingAnswer) showAnswer()
            onMovementStarted: bringingAnswer = false
            Connections {
                target: root.form
                function onChanged() {
                    if (!root.form || !root.form.hasResult) {
                        page.bringingAnswer = false
                        page.shownAnswer = null
                    } else if (root.form.resultMarkdown !== page.shownAnswer) {
                        page.shownAnswer = root.form.resultMarkdown
                        page.bringingAnswer = true
                        Qt.callLater(page.showAnswer)
                    }
                }
            }

            Column {
                id: column
                x: PelSpace.l; y: PelSpace.l
                width: parent.width - 2 * PelSpace.l
                spacing: PelSpace.s

                ComboBox {
                    id: intentPicker
                    objectName: "intent-action-picker"
                    width: parent.width
                    model: root.form ? root.form.intents : []
                    textRole: "title"; valueRole: "typeName"
                    currentIndex: root.form ? indexOfValue(root.form.intentType) : -1
                    onActivated: root.form.openIntent(currentValue)
                    contentItem: Text {
                        leftPadding: PelSpace.s
                        text: intentPicker.displayText
                        textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary
                        verticalAlignment: Text.AlignVCenter; elide: Text.ElideRight
                    }
                    delegate: ItemDelegate {
                        required property var modelData
                        width: intentPicker.width
                        contentItem: Text { text: modelData.title; textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary }
                    }
                }

                Text {
                    objectName: "intent-action-title"
                    width: parent.width
                    text: root.form ? root.form.title : ""
                    textFormat: Text.PlainText; font: PelFont.title2; color: PelColor.textPrimary
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "intent-action-summary"
                    width: parent.width
                    visible: text.length > 0
                    text: root.form ? root.form.summary : ""
                    textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textSecondary
                    wrapMode: Text.Wrap
                }

                Repeater {
                    model: root.form ? root.form.parameters : []
                    delegate: Column {
                        id: field
                        required property var modelData
                        readonly property string name: modelData.name
                        readonly property var current: root.form ? root.form.values[name] : undefined
                        width: column.width
                        spacing: PelSpace.xxs
                        objectName: "intent-parameter-" + name

                        Text {
                            visible: field.modelData.kind !== "boolean"
                            text: field.modelData.title + (field.modelData.required ? " *" : "")
                            textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary
                        }
                        TextField {
                            objectName: visible ? "intent-field-" + field.name : ""
                            visible: field.modelData.kind === "text"
                            width: parent.width
                            background: PelFieldBackground {}
                            text: field.current !== undefined ? String(field.current) : ""
                            onTextEdited: root.form.setValue(field.name, text)
                            PelPlaceholderText { text: field.modelData.description }
                        }
                        ScrollView {
                            visible: field.modelData.kind === "longText"
                            width: parent.width
                            height: 110
                            TextArea {
                                objectName: visible ? "intent-field-" + field.name : ""
                                wrapMode: TextEdit.Wrap
                                textFormat: TextEdit.PlainText
                                background: PelFieldBackground {}
                                text: field.current !== undefined ? String(field.current) : ""
                                onTextChanged: if (root.form && text !== String(field.current ?? "")) root.form.setValue(field.name, text)
                                PelPlaceholderText { text: field.modelData.description }
                            }
                        }
                        SpinBox {
                            objectName: visible ? "intent-field-" + field.name : ""
                            visible: field.modelData.kind === "integer" || field.modelData.kind === "decimal"
                            readonly property real scale: field.modelData.kind === "decimal" ? 10 : 1
                            // What the form holds, also outside the declared range (the run then
                            // refuses it): the stepper never shows another number than is sent.
                            readonly property real held: field.current !== undefined ? Math.round(Number(field.current) * scale) : NaN
                            readonly property real lowest: (field.modelData.minimum !== undefined ? field.modelData.minimum : -1000000) * scale
                            readonly property real highest: (field.modelData.maximum !== undefined ? field.modelData.maximum : 1000000) * scale
                            from: isNaN(held) ? lowest : Math.min(lowest, held)
                            to: isNaN(held) ? highest : Math.max(highest, held)
                            value: isNaN(held) ? from : held
                            editable: true
                            textFromValue: (v, locale) => scale === 1 ? Number(v).toLocaleString(locale, "f", 0)
                                                                      : Number(v / scale).toLocaleString(locale, "f", 1)
                            valueFromText: (t, locale) => Math.round(Number.fromLocaleString(locale, t) * scale)
                            onValueModified: root.form.setValue(field.name, scale === 1 ? value : value / scale)
                        }
                        PelSwitch {
                            objectName: visible ? "intent-field-" + field.name : ""
                            visible: field.modelData.kind === "boolean"
                            width: parent.width
                            text: field.modelData.title
                            font: PelFont.headline
                            checked: field.current === true
                            onToggled: root.form.setValue(field.name, checked)
                        }
                        ComboBox {
                            id: choice
                            objectName: visible ? "intent-field-" + field.name : ""
                            visible: field.modelData.kind === "choice" || field.modelData.kind === "entity"
                            enabled: !(root.form && root.form.entityRefusals[field.name] !== undefined)
                            width: parent.width
                            // An optional picker offers "None" first, which leaves the parameter out.
                            readonly property var options: {
                                const list = field.modelData.kind === "choice"
                                    ? (field.modelData.choices || []).map(c => ({ value: c.value, title: c.title }))
                                    : ((root.form && root.form.entityOptions[field.name]) || [])
                                          .map(o => ({ value: o.id, title: o.subtitle ? o.title + " · " + o.subtitle : o.title }))
                                return field.modelData.required ? list : [{ value: "", title: "None" }].concat(list)
                            }
                            model: options
                            textRole: "title"; valueRole: "value"
                            currentIndex: indexOfValue(field.current !== undefined ? field.current : "")
                            onActivated: root.form.setValue(field.name, currentValue)
                            contentItem: Text {
                                leftPadding: PelSpace.s
                                text: choice.displayText
                                textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary
                                verticalAlignment: Text.AlignVCenter; elide: Text.ElideRight
                            }
                            delegate: ItemDelegate {
                                required property var modelData
                                width: choice.width
                                contentItem: Text { text: modelData.title; textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary }
                            }
                        }
                        Text {
                            objectName: "intent-refusal-" + field.name
                            width: parent.width
                            visible: text.length > 0
                            text: root.form && root.form.entityRefusals[field.name] !== undefined ? root.form.entityRefusals[field.name] : ""
                            textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.statusDanger
                            wrapMode: Text.Wrap
                        }
                        Text {
                            width: parent.width
                            text: field.modelData.description
                            textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary
                            wrapMode: Text.Wrap
                        }
                    }
                }

                RowLayout {
                    width: parent.width
                    spacing: PelSpace.s
                    BusyIndicator {
                        visible: root.form && root.form.running
                        running: visible
                        implicitWidth: 24; implicitHeight: 24
                    }
                    Item { Layout.fillWidth: true }
                    PelButton {
                        objectName: "intent-action-close"
                        role: "secondary"; text: "Close"
                        onClicked: root.form.close()
                    }
                    PelButton {
                        objectName: "intent-action-run"
                        text: "Run"
                        enabled: root.form && root.form.canRun
                        onClicked: root.form.run()
                    }
                }

                Column {
                    objectName: "intent-action-error"
                    width: parent.width
                    spacing: PelSpace.xxs
                    visible: root.form && root.form.errorDescription.length > 0
                    Text {
                        objectName: "intent-action-error-description"
                        width: parent.width
                        text: root.form ? root.form.errorDescription : ""
                        textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.statusDanger
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "intent-action-error-reason"
                        width: parent.width
                        visible: text.length > 0
                        text: root.form ? root.form.errorReason : ""
                        textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textSecondary
                        wrapMode: Text.Wrap
                    }
                }

                Column {
                    id: result
                    objectName: "intent-action-result"
                    width: parent.width
                    spacing: PelSpace.xs
                    visible: root.form && root.form.hasResult
                    // The dialogue through the Markdown views (their safe markup and links); made
                    // anew for each answer.
                    Repeater {
                        model: root.form && root.form.resultMarkdown ? [root.form.resultMarkdown] : []
                        delegate: ChatMarkdownMessageView {
                            required property var modelData
                            objectName: "intent-action-dialog"
                            width: result.width
                            message: modelData
                        }
                    }
                    PelButton {
                        objectName: "intent-action-copy"
                        role: "secondary"; text: "Copy"
                        onClicked: root.form.copyValue()
                    }
                }
            }
        }
    }
}
