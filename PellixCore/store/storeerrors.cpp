#include "store/storeerrors.h"

namespace pellix::store {

QString StoreError::message() const {
    switch (code) {
    case Code::openFailed: return QStringLiteral("Your data couldn't be opened.");
    case Code::newerSchema: return QStringLiteral("Your data was saved by a newer version of Pellix, so this version left it untouched.");
    case Code::olderSchema: return QStringLiteral("Your data was saved by an older version of Pellix and needs updating.");
    case Code::unrecognisedSchema:
        return QStringLiteral("Your data file doesn't match any version of Pellix's data, so it was left untouched.");
    case Code::migrationFailed:
        return QStringLiteral("Your data couldn't be updated for this version of Pellix. It was left as it was, and a "
                              "backup copy was kept beside it.");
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
