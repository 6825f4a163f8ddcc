/*
 * Keeps the live discussion and replay screens in step with what the main window has selected, and
 * makes the report and setup sheets. Each change of the window's state runs both follow functions,
 * which compare the selection with the screen on show and rebuild only on a difference. Starting
 * or branching a discussion does not build a screen directly: it changes the window's selection,
 * and the screen follows from that. All report sheets share one registry of runs.
 */
#include "Pellix_Mac/discussionscreens/discussionscreens.h"

#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "discussion/groupchatorchestrator.h"

namespace pellix::discussionscreens {

DiscussionScreens::DiscussionScreens(DiscussionScreensServices services, shell::MainWindowViewModel *window, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_window(window),
      m_reportRuns(new ReportRuns(m_services.makeReportGenerator, this)) {
    connect(m_window, &shell::MainWindowViewModel::stateChanged, this, &DiscussionScreens::follow);
    connect(m_window, &shell::MainWindowViewModel::stateChanged, this, &DiscussionScreens::followReplay);
    // Called once by hand, since a selection made before the connections existed sends no signal.
    follow();
    followReplay();
}

void DiscussionScreens::followReplay() {
    const auto selected = m_window->selectedReplay();
    // The window's signal covers other changes too; without this test each of them would rebuild
    // the replay and lose its state.
    if ((m_replay ? m_replay->thread() : nullptr) == selected) return;
    auto old = std::move(m_replay);
    if (selected) {
        ReplayServices s;
        s.context = &m_window->context();
        // The weak pointer keeps the callback from holding the thread alive; if it is gone,
        // reopening does nothing.
        s.onReopen = [this, weak = std::weak_ptr<store::ChatThread>(selected)] {
            if (auto thread = weak.lock()) m_window->reopenDiscussion(thread);
        };
        // Without a generator factory makeReport stays unset, so ReportRuns never calls an empty
        // function.
        if (m_services.makeReportGenerator)
            s.makeReport = [this](ReportSheetInputs inputs) { return makeReportSheet(std::move(inputs)); };
        m_replay = std::make_unique<ReplayDiscussionViewModel>(selected, m_window->scrollToMessageId(), std::move(s));
    }
    Q_EMIT replayScreenChanged();
    if (old) old.release()->deleteLater();  // QML may still hold it until the screen is rebuilt
}

DiscussionScreens::~DiscussionScreens() = default;

void DiscussionScreens::follow() {
    const auto &selected = m_window->selectedDiscussion();
    const auto *shown = m_live ? &m_live->discussion() : nullptr;
    // Both must match: the same thread under a new orchestrator needs a new screen.
    if (selected && shown && selected->thread == shown->thread && selected->orchestrator == shown->orchestrator) return;
    if (!selected && !shown) return;
    // The old screen's view leaves first (it knows the row in view); one left without a view
    // pauses its discussion when it goes.
    auto old = std::move(m_live);
    if (selected) {
        LiveDiscussionServices s;
        s.context = &m_window->context();
        s.groupChatServices = m_services.groupChatServices;
        s.saveStore = m_services.saveStore;
        s.readAloud = m_services.readAloud;
        s.onBranch = [this](shell::SelectedDiscussion branch) { show(std::move(branch)); };
        if (m_services.makeReportGenerator)
            s.makeReport = [this](ReportSheetInputs inputs) { return makeReportSheet(std::move(inputs)); };
        m_live = std::make_unique<LiveDiscussionViewModel>(*selected, std::move(s));
    }
    Q_EMIT liveScreenChanged();
    if (old) old.release()->deleteLater();  // QML may still hold it until the screen is rebuilt
}

// Clears the other selections first, so the discussion is the only one left selected.
void DiscussionScreens::show(shell::SelectedDiscussion discussion) {
    m_window->setSelectedAgent(nullptr);
    m_window->setSelectedThread(nullptr);
    m_window->setSelectedReplay(nullptr);
    m_window->setSelectedDiscussion(std::move(discussion));
}

// The sheet is a child of this object but may go earlier through close(); its run lives on under
// m_reportRuns.
DiscussionReportViewModel *DiscussionScreens::makeReportSheet(ReportSheetInputs inputs) {
    auto *sheet = new DiscussionReportViewModel(std::move(inputs), &m_window->context(), m_reportRuns, this);
    sheet->setShareFlow(m_shareFlow);
    return sheet;
}

DiscussionSetupViewModel *DiscussionScreens::makeSetupSheet() {
    DiscussionSetupServices s;
    s.context = &m_window->context();
    s.keychain = m_services.keychain;
    s.fetchModels = m_services.fetchModels;
    s.groupChatServices = m_services.groupChatServices;
    s.saveStore = m_services.saveStore;
    s.onStart = [this](shell::SelectedDiscussion started) { show(std::move(started)); };
    auto *sheet = new DiscussionSetupViewModel(std::move(s), this);
    // The sheet deletes itself once dismissed, so callers must not keep the pointer beyond that.
    connect(sheet, &DiscussionSetupViewModel::dismissed, sheet, &QObject::deleteLater);
    return sheet;
}

}  // namespace pellix::discussionscreens
