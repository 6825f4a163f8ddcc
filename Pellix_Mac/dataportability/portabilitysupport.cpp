#include "Pellix_Mac/dataportability/portabilitysupport.h"

#include "platform/paths.h"
#include "text/textutil.h"

#include <QDir>

namespace pellix::dataportability {

QString makeWorkingFolder(const QString &parent, const QString &prefix) {
    const QString path =
        QDir(parent).filePath(prefix + text::makeUUIDString());
    // A folder that cannot be made is left to the exporter, whose error then decides.
    (void)platform::DataFolders::ensurePrivateFolder(path);
    return path;
}

void removeWorkingFolders(const QString &parent, const QString &prefix) {
    if (parent.isEmpty()) return;
    const QDir dir(parent);
    for (const QString &name : dir.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        QDir(dir.filePath(name)).removeRecursively();
}

}  // namespace pellix::dataportability
