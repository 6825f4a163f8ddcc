/*
 * Sums file sizes over several folder trees in one fts walk; an fts_open that fails counts as 0.
 */
#include "Pellix_Mac/localmodelscreens/folderusage.h"

#include <QFile>

#include <fts.h>
#include <sys/stat.h>

#include <vector>

namespace pellix::localmodelscreens {

qint64 folderBytes(const QStringList &folders) {
    std::vector<QByteArray> paths;
    for (const QString &f : folders) paths.push_back(QFile::encodeName(f));
    std::vector<char *> argv;
    for (QByteArray &p : paths) argv.push_back(p.data());
    argv.push_back(nullptr);
    if (paths.empty()) return 0;
    // Without FTS_NOCHDIR the walk could change the working directory, which the whole process
    // shares.
    FTS *walk = ::fts_open(argv.data(), FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!walk) return 0;
    qint64 sum = 0;
    while (FTSENT *e = ::fts_read(walk))
        if (e->fts_info == FTS_F && e->fts_statp) sum += qint64(e->fts_statp->st_size);
    ::fts_close(walk);
    return sum;
}

}  // namespace pellix::localmodelscreens
