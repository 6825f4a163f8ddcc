#pragma once

#include "async/taskhandle.h"
#include "Pellix_Mac/shell/appnotificationcenter.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace pellix::shell {

// Turns watched-folder notifications into runs of the standing agents bound to that folder.
class FolderChangeObserver {
public:
    using Handler = std::function<void(const QString &path)>;

    explicit FolderChangeObserver(AppNotificationCenter &center) : m_center(center) {}

    // A second start keeps the first handler.
    void start(Handler handler);
    void stop();
    bool isObserving() const { return bool(m_token); }

private:
    AppNotificationCenter &m_center;
    AppNotificationCenter::Token m_token;
};

// Runs the launch work once per process, however often the main window is rebuilt. Main
// thread only; the root owns the one instance.
class AppStartup {
public:
    using Work = std::function<QCoro::Task<void>()>;

    explicit AppStartup(AppNotificationCenter &center) : m_folderObserver(center) {}

    // True when this call started the work; it starts on a later turn and is never cancelled.
    bool run(Work work);

    qint64 runCount() const { return m_runCount; }
    bool hasRun() const { return m_hasRun; }
    FolderChangeObserver &folderObserver() { return m_folderObserver; }
    const std::optional<async::TaskHandle> &task() const { return m_task; }

private:
    qint64 m_runCount = 0;
    bool m_hasRun = false;
    FolderChangeObserver m_folderObserver;
    std::optional<async::TaskHandle> m_task;
};

}  // namespace pellix::shell
