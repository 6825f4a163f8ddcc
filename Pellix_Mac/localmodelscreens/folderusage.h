#pragma once

#include <QString>
#include <QStringList>

namespace pellix::localmodelscreens {

// The bytes of every regular file below the given folders, links not followed (a link to a
// device or to a folder elsewhere counts nothing). A missing folder counts 0. Blocking: call
// it off the main thread.
qint64 folderBytes(const QStringList &folders);

}  // namespace pellix::localmodelscreens
