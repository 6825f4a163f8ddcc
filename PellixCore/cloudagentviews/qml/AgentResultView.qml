import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.CloudAgentViews

// One result opened on this device: untrusted text through the safe view, its sources, Copy
// and Delete from this device.
AgentsPage {
    id: root
    objectName: "agents.result"
    property AgentResultModel model
    readonly property var t: model ? model.texts : ({})
    title: t.title || ""
    readonly property font linkFont: Qt.font({ family: PelFont.body.family, pointSize: PelFont.body.pointSize, underline: true })
    Component.onCompleted: if (model) model.open()
    Connections {
        target: root.model
        function onCloseRequested() { if (root.stack) root.stack.pop() }
    }

    PlusStatusLine {
        objectName: "agents.result." + ({ notForThisDevice: "notfordevice", needsNewerVersion: "newer", couldNotOpen: "cantopen", missing: "missing" })[root.model.state]
        visible: root.model.state !== "ok"
        width: parent.width
        status: "info"
        text: root.model.stateText
    }
    Column {
        visible: root.model.state === "ok"
        width: parent.width
        spacing: 12
        PlusBanner { objectName: "agents.result.untrusted"; width: parent.width; status: "warning"; message: root.t.untrusted || ""; bannerId: "agents.result.untrusted" }
        Text { visible: text !== ""; text: root.model.finishedText; textFormat: Text.PlainText; font: PelFont.footnote; color: PelColor.textSecondary }
        AgentMarkdownView { objectName: "agents.result.text"; width: parent.width; model: root.model.markdown }
        PlusHeader { visible: root.model.sources.length > 0; title: root.t.sources || "" }
        Repeater {
            model: root.model.sources
            delegate: Column {
                id: source
                required property var modelData
                required property int index
                objectName: "agents.result.source." + index
                width: parent.width
                Text {
                    width: parent.width
                    text: source.modelData.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: source.modelData.tappable ? root.linkFont : PelFont.body
                    color: source.modelData.tappable ? PelColor.textLink : PelColor.textPrimary
                    TapHandler { enabled: source.modelData.tappable; onTapped: root.model.activateSource(source.index) }
                }
                Text {
                    visible: !source.modelData.tappable
                    width: parent.width
                    text: source.modelData.url
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font: PelFont.footnote
                    color: PelColor.textSecondary
                }
            }
        }
        Rectangle { width: parent.width; height: 1; color: PelColor.borderHairline }
        PelButton { objectName: "agents.result.copy"; role: "secondary"; symbol: "doc.on.doc"; text: root.model.copyTitle; onClicked: root.model.copyText() }
        PelButton { objectName: "agents.result.delete"; role: "destructive"; text: root.t.deleteFromDevice || ""; onClicked: root.model.askDelete() }
    }
    AgentsConfirmation {
        objectName: "agents.result.delete.confirm"
        shown: root.model !== null && root.model.confirmingDelete
        title: root.t.deleteFromDevice || ""
        confirmTitle: root.t.deleteFromDevice || ""
        cancelTitle: root.t.cancel || ""
        onConfirmed: root.model.confirmDelete()
        onCancelled: root.model.cancelDelete()
    }
}
