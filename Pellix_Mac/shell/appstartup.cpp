/*
 * Defers work to the main thread: folder notices become posted handler calls, and the launch work
 * is spawned once behind a flag.
 */
#include "Pellix_Mac/shell/appstartup.h"

#include "async/executor.h"

namespace pellix::shell {

void FolderChangeObserver::start(Handler handler) {
    if (m_token) return;
    m_token = m_center.observe(AppNotifications::watchedFolderChanged, &m_center,
                               [handler = std::move(handler)](const QVariant &object) {
                                   // Any other payload type is dropped, not converted.
                                   if (object.typeId() != QMetaType::QString) return;
                                   const QString path = object.toString();
                                   // The posted call owns copies, so it still runs if stop() comes
                                   // first.
                                   async::postToMain([handler, path] { handler(path); });
                               });
}

void FolderChangeObserver::stop() { AppNotificationCenter::remove(m_token); }

bool AppStartup::run(Work work) {
    if (m_hasRun) return false;
    m_hasRun = true;
    ++m_runCount;
    m_task = async::spawnOnMain([work = std::move(work)](std::stop_token) -> QCoro::Task<void> { co_await work(); });
    return true;
}

}  // namespace pellix::shell
