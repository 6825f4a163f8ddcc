#pragma once

#include <QString>

#include <stdexcept>

namespace pellix::store::LocalModelFileImport {

struct ImportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Copies a (possibly very large) model file into place: written beside the destination under
// ".import-<UUID>.part", flushed to disk and renamed over it, so the destination is either the
// old file or the whole new one. Returns the destination's size; throws ImportError.
qint64 copyReplacing(const QString &source, const QString &destination);

}  // namespace pellix::store::LocalModelFileImport
