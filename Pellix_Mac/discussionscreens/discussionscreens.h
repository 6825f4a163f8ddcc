#pragma once

#include "Pellix_Mac/discussionscreens/discussionsetupviewmodel.h"
#include "Pellix_Mac/discussionscreens/livediscussionviewmodel.h"
#include "Pellix_Mac/discussionscreens/replaydiscussionviewmodel.h"
#include "shareviews/shareflow.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::shell {
class MainWindowViewModel;
}

namespace pellix::discussionscreens {

struct DiscussionScreensServices {
    std::shared_ptr<platform::SecretStorage> keychain;
    std::function<QCoro::Task<QStringList>(QString providerId, QString apiKey, std::optional<QString> baseURL)> fetchModels;
    std::function<discussion::GroupChatServices()> groupChatServices;
    std::function<std::unique_ptr<discussion::DiscussionReportGenerator>()> makeReportGenerator;
    // Tests put a failing save in.
    std::function<std::expected<void, store::StoreError>()> saveStore;
    // The live screen's voice and roundtable buttons.
    chatwindow::ReadAloudOutput readAloud;
};

// Hands the discussion screens their view models: the setup sheet on request, and the live
// screen of the window's selected discussion, made anew for each discussion.
class DiscussionScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QObject *liveScreen READ liveScreenObject NOTIFY liveScreenChanged)
    Q_PROPERTY(QObject *replayScreen READ replayScreenObject NOTIFY replayScreenChanged)
public:
    DiscussionScreens(DiscussionScreensServices services, shell::MainWindowViewModel *window, QObject *parent = nullptr);
    ~DiscussionScreens() override;

    // Lives until the sheet is dismissed; Start makes the new discussion the selected one.
    Q_INVOKABLE pellix::discussionscreens::DiscussionSetupViewModel *makeSetupSheet();
    // Lives until the sheet closes; the report it asks for is made (and stored) even after.
    pellix::discussionscreens::DiscussionReportViewModel *makeReportSheet(ReportSheetInputs inputs);
    LiveDiscussionViewModel *liveScreen() const { return m_live.get(); }
    QObject *liveScreenObject() const { return m_live.get(); }
    ReplayDiscussionViewModel *replayScreen() const { return m_replay.get(); }
    QObject *replayScreenObject() const { return m_replay.get(); }
    // The share flow the report sheets' share entries start; none: they are not offered.
    void setShareFlow(shareviews::ShareFlow *flow) { m_shareFlow = flow; }

Q_SIGNALS:
    void liveScreenChanged();
    void replayScreenChanged();

private:
    void follow();
    void followReplay();
    void show(shell::SelectedDiscussion discussion);

    DiscussionScreensServices m_services;
    shell::MainWindowViewModel *m_window;
    QPointer<shareviews::ShareFlow> m_shareFlow;
    std::unique_ptr<LiveDiscussionViewModel> m_live;
    std::unique_ptr<ReplayDiscussionViewModel> m_replay;
    ReportRuns *m_reportRuns;
};

}  // namespace pellix::discussionscreens
