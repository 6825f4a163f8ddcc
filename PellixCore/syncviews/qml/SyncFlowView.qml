import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Sync

// The phrase flow: Cancel and the step's title on top, then the screen the model picks. A screen
// is made anew when the pick changes, so what was typed on it goes with it. Everything typed is
// handed to the runtime as it stands; the model decides what each button may do.
Rectangle {
    id: root
    objectName: "sync.flow"
    Accessible.role: Accessible.Dialog
    Accessible.name: model ? model.title : ""
    property SyncFlowModel model
    readonly property var runtime: model ? model.runtime : null
    readonly property var t: model ? model.texts : ({})
    color: PelColor.surfaceCanvas

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            spacing: PelSpace.s
            PelTextButton {
                objectName: "sync.flow.cancel"
                text: root.t.cancel || ""
                textFont: PelFont.body
                textColor: PelColor.textLink
                onClicked: root.runtime.cancelFlow()
            }
            Text {
                objectName: "sync.flow.title"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.model ? root.model.title : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: PelFont.headline
                color: PelColor.textPrimary
                Accessible.role: Accessible.Heading
            }
            // Balances Cancel so the title stays centred.
            Item { implicitWidth: 60 }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: PelColor.borderHairline }

        Loader {
            id: screen
            Layout.fillWidth: true
            Layout.fillHeight: true
            readonly property string which: root.model ? root.model.screen : "working"
            sourceComponent: which === "choose" ? choose
                           : which === "phrase" ? phrase
                           : which === "verify" ? verify
                           : which === "join" ? join : working
        }
    }

    Component {
        id: working
        Rectangle {
            objectName: "sync.flow.working"
            color: PelColor.surfaceCanvas
            Accessible.role: Accessible.StaticText
            Accessible.name: root.t.busy || ""
            Column {
                anchors.centerIn: parent
                spacing: 16
                BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: true; Accessible.ignored: true }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.t.busy || ""
                    textFormat: Text.PlainText
                    font: PelFont.subheadline
                    color: PelColor.textSecondary
                    Accessible.ignored: true
                }
            }
        }
    }

    Component {
        id: choose
        Flickable {
            id: page
            objectName: "sync.flow.choose"
            Accessible.name: root.model ? root.model.title : ""
            property var chosen: []
            // The flow's categories start switched on.
            Component.onCompleted: chosen = root.model ? root.model.preselected : []
            function toggle(raw, on) {
                const next = page.chosen.filter(c => c !== raw)
                if (on) next.push(raw)
                page.chosen = next
            }
            contentHeight: form.implicitHeight
            clip: true
            PlusForm {
                id: form
                width: page.width
                PlusBody { width: parent.width; text: root.t.chooseBody || "" }
                Repeater {
                    model: root.model ? root.model.categories : []
                    delegate: RowLayout {
                        required property var modelData
                        width: parent ? parent.width : 0
                        PlusTitleDetail { Layout.fillWidth: true; title: modelData.title; detail: modelData.detail }
                        PelSwitch {
                            objectName: modelData.objectName
                            Accessible.name: modelData.title
                            Accessible.description: modelData.detail || ""
                            Layout.minimumHeight: 28
                            checked: page.chosen.indexOf(modelData.raw) >= 0
                            onToggled: page.toggle(modelData.raw, checked)
                        }
                    }
                }
                PlusNote { width: parent.width; text: root.t.introWhatLeaves || "" }
                PelButton {
                    objectName: "sync.choose.continue"
                    role: "primary"
                    fullWidth: true
                    width: parent.width
                    text: root.t.continueLabel || ""
                    enabled: root.model && root.model.canContinue(page.chosen)
                    onClicked: root.runtime.chooseCategories(page.chosen)
                }
            }
        }
    }

    Component {
        id: phrase
        Flickable {
            id: page
            objectName: "sync.flow.phrase"
            Accessible.name: root.model ? root.model.title : ""
            property bool copied: false
            contentHeight: column.implicitHeight + 32
            clip: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            Rectangle { width: page.width; height: Math.max(page.height, page.contentHeight); color: PelColor.surfaceCanvas }
            Column {
                id: column
                x: 16
                y: 16
                width: page.width - 32
                spacing: 16
                PlusBody { width: parent.width; text: root.t.phraseBody || "" }
                PlusBanner {
                    width: parent.width
                    status: "warning"
                    message: root.t.phraseWarning || ""
                    bannerId: "sync.phrase.warning"
                }
                Item {
                    width: parent.width
                    height: Math.max(grid.implicitHeight, shield.covered ? 160 : 0)
                    SyncPhraseShield { id: shield; window: page.Window.window }
                    Grid {
                        id: grid
                        objectName: "sync.phrase.grid"
                        Accessible.role: Accessible.List
                        Accessible.name: root.t.phraseAccessibility || ""
                        Accessible.ignored: shield.covered
                        width: parent.width
                        opacity: shield.covered ? 0 : 1
                        spacing: 8
                        // As many columns of at least 128 as fit.
                        columns: Math.max(1, Math.floor((width + spacing) / (128 + spacing)))
                        readonly property real cellWidth: (width - (columns - 1) * spacing) / columns
                        Repeater {
                            model: root.model ? root.model.phraseCells : []
                            delegate: Rectangle {
                                required property var modelData
                                objectName: modelData.objectName
                                Accessible.role: Accessible.StaticText
                                Accessible.name: modelData.label
                                Accessible.ignored: shield.covered
                                width: grid.cellWidth
                                height: Math.max(28, cell.implicitHeight + 20)
                                radius: 10
                                color: PelColor.surfaceInset
                                Row {
                                    id: cell
                                    x: 10
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 6
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: modelData.number
                                        textFormat: Text.PlainText
                                        font.family: PelFont.monoBody.family
                                        font.pointSize: PelFont.footnote.pointSize
                                        color: PelColor.textSecondary
                                        Accessible.ignored: true
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: modelData.word
                                        textFormat: Text.PlainText
                                        font: PelFont.monoBody
                                        color: PelColor.textPrimary
                                        Accessible.ignored: true
                                    }
                                }
                            }
                        }
                    }
                    Rectangle {
                        objectName: "sync.phrase.covered"
                        visible: shield.covered
                        width: parent.width
                        height: Math.max(160, grid.implicitHeight)
                        radius: 14
                        color: PelColor.surfaceInset
                        Accessible.role: Accessible.StaticText
                        Accessible.name: (root.t.phraseCovered || "") + ". " + (root.t.phraseCoveredHint || "")
                        Column {
                            anchors.centerIn: parent
                            width: parent.width - 32
                            spacing: 8
                            PelSymbol {
                                anchors.horizontalCenter: parent.horizontalCenter
                                name: "eye.slash"
                                pointSize: 26
                                color: PelColor.textSecondary
                                Accessible.ignored: true
                            }
                            Text {
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: root.t.phraseCovered || ""
                                textFormat: Text.PlainText
                                font: PelFont.headline
                                color: PelColor.textSecondary
                                Accessible.ignored: true
                            }
                            Text {
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                text: root.t.phraseCoveredHint || ""
                                textFormat: Text.PlainText
                                font: PelFont.footnote
                                color: PelColor.textSecondary
                                Accessible.ignored: true
                            }
                        }
                    }
                }
                PelButton {
                    objectName: "sync.phrase.copy"
                    anchors.horizontalCenter: parent.horizontalCenter
                    role: "secondary"
                    symbol: "doc.on.doc"
                    text: page.copied ? root.t.phraseCopied : (root.t.phraseCopy || "")
                    onClicked: { root.model.copyPhrase(); page.copied = true }
                }
                PlusNote { width: parent.width; text: root.t.phraseCopyNote || "" }
                PelButton {
                    objectName: "sync.phrase.wrote"
                    role: "primary"
                    fullWidth: true
                    width: parent.width
                    text: root.t.phraseWrote || ""
                    onClicked: root.runtime.phraseWritten()
                }
            }
        }
    }

    Component {
        id: verify
        Flickable {
            id: page
            objectName: "sync.flow.verify"
            Accessible.name: root.model ? root.model.title : ""
            property var typed: ["", "", ""]
            function setTyped(i, value) {
                const next = page.typed.slice()
                next[i] = value
                page.typed = next
            }
            contentHeight: form.implicitHeight
            clip: true
            PlusForm {
                id: form
                width: page.width
                PlusBody { width: parent.width; text: root.t.verifyBody || "" }
                Repeater {
                    id: fields
                    model: root.model ? root.model.verifyFields : []
                    delegate: TextField {
                        required property var modelData
                        required property int index
                        objectName: modelData.objectName
                        Accessible.name: modelData.label
                        // The word's position, as the placeholder shows it.
                        readonly property string label: modelData.label
                        width: parent ? parent.width : 0
                        PelPlaceholderText { text: modelData.label }
                        font: PelFont.body
                        color: PelColor.textPrimary
                        background: PelFieldBackground {}
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        EnterKey.type: modelData.last ? Qt.EnterKeyDone : Qt.EnterKeyNext
                        onTextChanged: page.setTyped(index, text)
                        Component.onCompleted: if (index === 0) forceActiveFocus()
                    }
                }
                PlusStatusLine {
                    objectName: "sync.verify.wrong"
                    width: parent.width
                    visible: text.length > 0
                    status: "danger"
                    text: root.model ? root.model.verifyWrongText : ""
                }
                PlusStatusLine {
                    objectName: "sync.verify.error"
                    width: parent.width
                    visible: text.length > 0
                    status: "danger"
                    text: root.model ? root.model.errorText : ""
                }
                PelButton {
                    objectName: "sync.verify.confirm"
                    role: "primary"
                    fullWidth: true
                    width: parent.width
                    text: root.model ? root.model.verifyConfirmText : ""
                    enabled: root.model && root.model.canVerify(page.typed)
                    onClicked: root.runtime.verifyAndConfirm(page.typed)
                }
                PlusRowButton {
                    objectName: "sync.verify.back"
                    text: root.t.verifyBack || ""
                    systemImage: "chevron.backward"
                    onClicked: root.runtime.backToPhrase()
                }
            }
        }
    }

    Component {
        id: join
        Flickable {
            id: page
            objectName: "sync.flow.join"
            Accessible.name: root.model ? root.model.title : ""
            property string text: ""
            property bool reveal: false
            contentHeight: form.implicitHeight
            clip: true
            PlusForm {
                id: form
                width: page.width
                PlusBody { width: parent.width; text: root.model ? root.model.joinBody : "" }
                // Masked, or shown over three to eight lines; either holds the page's text.
                Loader {
                    width: parent.width
                    sourceComponent: page.reveal ? shownField : maskedField
                }
                Component {
                    id: maskedField
                    TextField {
                        objectName: "sync.join.field"
                        Accessible.name: root.t.joinField || ""
                        PelPlaceholderText { text: root.t.joinField || "" }
                        font: PelFont.body
                        color: PelColor.textPrimary
                        background: PelFieldBackground {}
                        echoMode: TextInput.Password
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        Component.onCompleted: text = page.text
                        onTextChanged: page.text = text
                    }
                }
                Component {
                    id: shownField
                    ScrollView {
                        height: Math.min(Math.max(area.implicitHeight, 3 * metrics.height + area.topPadding + area.bottomPadding),
                                         8 * metrics.height + area.topPadding + area.bottomPadding)
                        FontMetrics { id: metrics; font: area.font }
                        TextArea {
                            id: area
                            objectName: "sync.join.field"
                            Accessible.name: root.t.joinField || ""
                            PelPlaceholderText { text: root.t.joinField || "" }
                            font: PelFont.body
                            color: PelColor.textPrimary
                            background: PelFieldBackground {}
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                            Component.onCompleted: text = page.text
                            onTextChanged: page.text = text
                        }
                    }
                }
                RowLayout {
                    width: parent.width
                    Text {
                        Layout.fillWidth: true
                        text: page.reveal ? (root.t.joinHide || "") : (root.t.joinShow || "")
                        textFormat: Text.PlainText
                        font: PelFont.body
                        color: PelColor.textPrimary
                    }
                    PelSwitch {
                        objectName: "sync.join.reveal"
                        Accessible.name: page.reveal ? (root.t.joinHide || "") : (root.t.joinShow || "")
                        Layout.minimumHeight: 28
                        checked: page.reveal
                        onToggled: page.reveal = checked
                    }
                }
                PlusStatusLine {
                    objectName: "sync.join.error"
                    width: parent.width
                    visible: text.length > 0
                    status: "danger"
                    text: root.model ? root.model.errorText : ""
                }
                PelButton {
                    objectName: "sync.join.action"
                    role: "primary"
                    fullWidth: true
                    width: parent.width
                    text: root.model ? root.model.joinActionText : ""
                    // Read busy so the binding follows the runtime; the model decides.
                    enabled: { root.model && root.model.busy; return root.model ? root.model.canJoin(page.text) : false }
                    onClicked: root.runtime.join(page.text)
                }
            }
        }
    }
}
