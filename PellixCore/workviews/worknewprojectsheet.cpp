/*
 * Gathers a project name and a list of folder paths for the new-project sheet, and passes both to
 * the runtime once there is at least one folder.
 */
#include "workviews/worknewprojectsheet.h"

#include "workruntime/workcopy.h"
#include "workruntime/workruntime.h"

#include <QDir>
#include <QFileInfo>

namespace pellix::workviews {

WorkNewProjectSheetModel::WorkNewProjectSheetModel(std::shared_ptr<workruntime::WorkRuntime> runtime, QObject *parent)
    : QObject(parent), m_runtime(std::move(runtime)) {}

void WorkNewProjectSheetModel::setName(const QString &name) {
    if (name == m_name) return;
    m_name = name;
    Q_EMIT changed();
}

void WorkNewProjectSheetModel::addFolders(const QList<QUrl> &folders) {
    for (const QUrl &url : folders) {
        // A URL that is not a local file is kept as its full text. Duplicates are found by exact
        // text, so "/a/b" and "/a/b/" count as two folders.
        const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
        if (path.isEmpty() || m_paths.contains(path)) continue;
        m_paths.append(path);
    }
    // cleanPath drops a trailing slash, after which fileName() would find nothing: "/home/work/"
    // gives "work".
    if (m_name.isEmpty() && !m_paths.isEmpty()) m_name = QFileInfo(QDir::cleanPath(m_paths.first())).fileName();
    Q_EMIT changed();
}

bool WorkNewProjectSheetModel::create() {
    if (!canCreate()) return false;
    m_runtime->createProject(m_name, m_paths);
    return true;
}

QString WorkNewProjectSheetModel::foldersTitle() { return workruntime::WorkCopy::folders; }
QString WorkNewProjectSheetModel::addFolderTitle() { return workruntime::WorkCopy::addFolder; }
QString WorkNewProjectSheetModel::foldersExplain() { return workruntime::WorkCopy::foldersExplain; }

}  // namespace pellix::workviews
