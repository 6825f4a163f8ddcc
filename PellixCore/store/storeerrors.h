#pragma once

#include <QString>

namespace pellix::store {

struct StoreError {
    enum class Code {
        openFailed,     // the file could not be opened or prepared
        newerSchema,    // written by a newer version of Pellix
        olderSchema,    // needs a migration this build does not have
        unrecognisedSchema,  // its tables match no version of the store: left untouched
        migrationFailed,     // carrying it to this version failed: rolled back, the backup kept
        fetchFailed,
        saveFailed,
        unknownField,   // a predicate or sort names no stored property
        contextClosed,
        damaged,        // the file failed its own check: nothing more is written to it
    };
    Code code;
    QString detail;     // SQLite's own message, for the log

    QString message() const;
};

}  // namespace pellix::store
