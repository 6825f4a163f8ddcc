/*
 * Builds the tool name lists once, on first call, and returns references to them; the combined
 * list puts the reads before the writes, and the set and both name tests draw on these same lists.
 */
#include "work/worklimits.h"

namespace pellix::work::WorkTools {

const QStringList &readOnly() {
    static const QStringList names{listDir, readFile, search};
    return names;
}

const QStringList &writes() {
    static const QStringList names{writeFile, editFile, deleteFile, moveFile};
    return names;
}

const QStringList &all() {
    static const QStringList names = readOnly() + writes();
    return names;
}

const QSet<QString> &allSet() {
    static const QSet<QString> names(all().cbegin(), all().cend());
    return names;
}

bool isWrite(const QString &name) { return writes().contains(name); }
bool isReadOnly(const QString &name) { return readOnly().contains(name); }

}  // namespace pellix::work::WorkTools
