#include "store/storeerrors.h"

namespace pellix::store {

QString StoreError::message() const {
    switch (code) {
    case Code::openFailed: return QStringLiteral("Your data couldn't be opened.");
    case Code::newerSchema: return QStringLiteral("Your data was saved by a newer version of Pellix.");
    case Code::olderSchema: return QStringLiteral("Your data was saved by an older version of Pellix and needs updating.");
    case Code::fetchFailed: return QStringLiteral("Your data couldn't be read.");
    case Code::saveFailed: return QStringLiteral("Your changes couldn't be saved.");
    case Code::unknownField: return QStringLiteral("The search names a field that doesn't exist.");
    case Code::contextClosed: return QStringLiteral("The data store is closed.");
    case Code::damaged:
        return QStringLiteral("Your data file is damaged, so Pellix has stopped saving to it. Nothing more was changed.");
    }
    return {};
}

}  // namespace pellix::store
