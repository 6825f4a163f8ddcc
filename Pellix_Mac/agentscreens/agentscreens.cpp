#include "Pellix_Mac/agentscreens/agentscreens.h"

#include <QQmlEngine>

namespace pellix::agentscreens {

AgentScreens::AgentScreens(AgentEditorServices editorServices, shell::MainWindowViewModel *window, QObject *parent)
    : QObject(parent), m_editorServices(std::move(editorServices)), m_list(new AgentListViewModel(window, this)) {}

AgentEditorViewModel *AgentScreens::makeEditor(const QString &agentId) {
    auto *editor = new AgentEditorViewModel(m_editorServices,
                                            agentId.isEmpty() ? std::nullopt : std::optional<QString>(agentId), this);
    // Kept by this object, not the script that asked: the sheet lets go of it on dismissal.
    QQmlEngine::setObjectOwnership(editor, QQmlEngine::CppOwnership);
    connect(editor, &settings::EditorSheet::dismissed, editor, &QObject::deleteLater);
    return editor;
}

}  // namespace pellix::agentscreens
