import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.CloudAgentViews

// The recent runs of one job; a run with a stored result opens it.
AgentsPage {
    id: root
    objectName: "agents.runs"
    property AgentRunsModel model
    property AgentsScreens screens
    title: model ? model.title : ""
    Component.onCompleted: if (model) model.load()

    PelEmptyState {
        objectName: "agents.runs.empty"
        visible: root.model.empty
        width: parent.width
        systemImage: "clock"
        title: root.model.emptyText
    }
    Repeater {
        model: root.model.rows
        delegate: PelListRow {
            id: run
            required property var modelData
            objectName: "agents.run." + modelData.runId
            width: parent.width
            systemImage: modelData.symbol
            title: modelData.title
            subtitle: modelData.subtitle !== "" ? modelData.subtitle : undefined
            tint: modelData.status === "success" ? PelColor.statusSuccess
                : modelData.status === "danger" ? PelColor.statusDanger
                : modelData.status === "warning" ? PelColor.statusWarning
                : modelData.status === "accent" ? PelColor.accentFill : PelColor.textSecondary
            // Over the whole row: a child of the row lands in its trailing part, which takes no room.
            MouseArea {
                parent: run
                anchors.fill: parent
                enabled: run.modelData.hasResult
                onClicked: root.stack.push(resultPage, { model: root.screens.result(run.modelData.runId) })
            }
        }
    }
    Component { id: resultPage; AgentResultView { stack: root.stack } }
}
