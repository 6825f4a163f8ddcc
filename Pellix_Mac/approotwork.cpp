#include "Pellix_Mac/approot.h"

#include "toolapproval/toolapprovalpolicy.h"
#include "work/workengine.h"
#include "work/workfolderaccess.h"
#include "work/workstore.h"

namespace pellix::app {

void AppRoot::installWork() {
    // One store for the engine, the file tools and the Work screens, under the support folder;
    // folders are reopened from their bookmarks (path, file system, inode) at every run.
    m_workStore = std::make_shared<work::WorkStore>(work::WorkStore::defaultDirectory());
    m_workFolders = std::make_shared<work::SecurityScopedFolderAccess>();
    // The one engine, under the shared policy: 30 steps, a day to answer, 5 refusals in a row.
    m_workEngine = work::WorkEngine::make(m_workStore, m_workFolders, toolPolicy());
    // Runs a quit cut off are closed now; none is resumed.
    m_workEngine->recoverAfterLaunch();
}

}  // namespace pellix::app
