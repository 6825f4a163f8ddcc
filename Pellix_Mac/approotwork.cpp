#include "Pellix_Mac/approot.h"

#include "work/workfolderaccess.h"
#include "work/workstore.h"

namespace pellix::app {

void AppRoot::installWork() {
    // One store for the engine, the file tools and the Work screens, under the support folder;
    // folders are reopened from their bookmarks (path, file system, inode) at every run.
    m_workStore = std::make_shared<work::WorkStore>(work::WorkStore::defaultDirectory());
    m_workFolders = std::make_shared<work::SecurityScopedFolderAccess>();
}

}  // namespace pellix::app
