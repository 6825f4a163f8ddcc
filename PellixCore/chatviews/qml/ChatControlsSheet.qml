import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ChatViews

// The per-chat settings: only what the model accepts, every change stored on the chat at once.
Rectangle {
    id: root
    required property ChatControls controls
    signal done()
    objectName: "chat-controls-sheet"
    color: PelColor.surfaceCanvas
    implicitWidth: 460
    implicitHeight: Math.max(520, form.implicitHeight + 32)

    component Caption: Text {
        font: PelFont.caption
        color: PelColor.textSecondary
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        Layout.fillWidth: true
    }
    component Section: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 24
        radius: 12
        color: PelColor.surfaceContent
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 12
            spacing: 4
        }
    }
    component SliderBlock: ColumnLayout {
        id: block
        property string title
        property string valueText
        property bool isSet
        property real from
        property real to
        property real value
        property string caption
        property string identifier
        signal moved(real value)
        signal cleared()
        spacing: 4
        Layout.fillWidth: true
        RowLayout {
            Layout.fillWidth: true
            Text { text: block.title; font: PelFont.body; color: PelColor.textPrimary; textFormat: Text.PlainText }
            Item { Layout.fillWidth: true }
            Text { text: block.valueText; font: PelFont.callout; color: PelColor.textSecondary; textFormat: Text.PlainText }
            PelTextButton {
                visible: block.isSet
                text: qsTr("Default")
                onClicked: block.cleared()
            }
        }
        Slider {
            objectName: block.identifier
            Layout.fillWidth: true
            palette.base: PelColor.surfaceContent
            palette.text: PelColor.textPrimary
            palette.button: PelColor.surfaceInset
            palette.buttonText: PelColor.textPrimary
            palette.window: PelColor.surfaceContent
            palette.windowText: PelColor.textPrimary
            palette.highlight: PelColor.accentFill
            palette.mid: PelColor.borderInput
            palette.dark: PelColor.borderInput
            palette.light: PelColor.surfaceContent
            from: block.from
            to: block.to
            stepSize: 0.05
            value: block.value
            Accessible.name: block.title
            Accessible.description: block.valueText
            onMoved: block.moved(value)
        }
        Caption { text: block.caption }
    }
    component PickerRow: RowLayout {
        id: picker
        property string title
        property alias model: box.model
        property alias currentIndex: box.currentIndex
        property string identifier
        signal chosen(int index)
        Layout.fillWidth: true
        Text { text: picker.title; font: PelFont.body; color: PelColor.textPrimary; Layout.fillWidth: true; textFormat: Text.PlainText }
        ComboBox {
            id: box
            objectName: picker.identifier
            implicitWidth: 180
            palette.base: PelColor.surfaceContent
            palette.text: PelColor.textPrimary
            palette.button: PelColor.surfaceInset
            palette.buttonText: PelColor.textPrimary
            palette.window: PelColor.surfaceContent
            palette.windowText: PelColor.textPrimary
            palette.highlight: PelColor.accentFill
            palette.mid: PelColor.borderInput
            palette.dark: PelColor.borderInput
            palette.light: PelColor.surfaceContent
            onActivated: index => picker.chosen(index)
        }
    }

    ColumnLayout {
        id: form
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: qsTr("Chat settings")
                font.family: PelFont.headline.family
                font.pointSize: PelFont.headline.pointSize
                font.weight: Font.DemiBold
                color: PelColor.textPrimary
                Layout.fillWidth: true
            }
            PelButton { role: "secondary"; text: qsTr("Done"); onClicked: root.done() }
        }
        Section {
            RowLayout {
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Applies to") + " " + root.controls.appliesTo
                Text { text: qsTr("Applies to"); font: PelFont.body; color: PelColor.textPrimary }
                // All the room beside the title: a model name wraps to a second line only when it
                // is longer than that, rather than run past the sheet.
                Text {
                    objectName: "chat-controls-applies-to"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap; horizontalAlignment: Text.AlignRight
                    text: root.controls.appliesTo; font: PelFont.caption; color: PelColor.textSecondary; maximumLineCount: 2; textFormat: Text.PlainText
                }
            }
        }
        Caption { text: qsTr("These apply to this chat only. Anything left on Default is not sent, so the model behaves as it always has.") }
        Section {
            visible: root.controls.showsTemperature
            SliderBlock {
                title: qsTr("Temperature")
                identifier: "control-temperature"
                valueText: root.controls.temperatureText
                isSet: root.controls.temperatureSet
                from: root.controls.temperatureLower
                to: root.controls.temperatureUpper
                value: root.controls.temperatureSliderValue
                caption: qsTr("Lower is more focused and repeatable; higher is more varied.")
                onMoved: v => root.controls.setTemperature(v)
                onCleared: root.controls.clearTemperature()
            }
        }
        Section {
            visible: root.controls.showsTopP
            SliderBlock {
                title: qsTr("Top-p")
                identifier: "control-top-p"
                valueText: root.controls.topPText
                isSet: root.controls.topPSet
                from: 0
                to: 1
                value: root.controls.topPSliderValue
                caption: qsTr("Only consider the most likely words that add up to this share.")
                onMoved: v => root.controls.setTopP(v)
                onCleared: root.controls.clearTopP()
            }
        }
        Section {
            visible: root.controls.showsMaxTokens
            PickerRow {
                title: qsTr("Maximum reply length")
                identifier: "control-max-tokens"
                model: root.controls.maxTokensLabels
                currentIndex: root.controls.maxTokensIndex
                onChosen: i => root.controls.chooseMaxTokens(i)
            }
            Caption { text: qsTr("The most the model may write in one reply.") }
        }
        Section {
            visible: root.controls.showsEffort
            PickerRow {
                title: qsTr("Reasoning effort")
                identifier: "control-effort"
                model: root.controls.effortLabels
                currentIndex: root.controls.effortIndex
                onChosen: i => root.controls.chooseEffort(i)
            }
            Caption { text: qsTr("How much the model thinks before it answers. Higher can be slower and cost more.") }
        }
        Section {
            visible: root.controls.availabilityNote.length > 0
            Caption { text: root.controls.availabilityNote }
        }
        Section {
            PickerRow {
                title: qsTr("Context length")
                identifier: "control-context"
                model: root.controls.contextLabels
                currentIndex: root.controls.contextIndex
                onChosen: i => root.controls.chooseContext(i)
            }
            Caption { text: qsTr("When the chat grows past this, the earliest messages are summarised by the chat's own model into a row you can expand. Nothing is deleted.") }
        }
        Section {
            PelButton {
                objectName: "control-reset"
                role: "destructive"
                text: qsTr("Reset to default")
                enabled: root.controls.canReset
                onClicked: root.controls.resetAll()
            }
        }
        Item { Layout.fillHeight: true }
    }
}
