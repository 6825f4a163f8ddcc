#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace pellix::platform {

// Where Pellix keeps its data, under the XDG folders. Setting PELLIX_DATA_ROOT moves all of
// them below that folder, so tests never touch a real home.
class DataFolders {
public:
    static constexpr const char *overrideVariable = "PELLIX_DATA_ROOT";

    // Shared between the application and the widgets (stands in for the app-group container).
    static QString sharedData();
    // The application's own support folder (models, weights, price lists).
    static QString applicationSupport();
    // The user's documents folder (not created); "documents" below PELLIX_DATA_ROOT when set.
    static QString documents();
    // A private folder for files being exported, under the runtime (else cache) folder; 0700.
    static QString exportTemp();
    // The user's runtime folder when XDG_RUNTIME_DIR names one, else empty: Qt's stand-in for
    // a missing one is a folder in /tmp, made with a warning on the console.
    static QString runtimeFolder();
    // A private folder for large working files (an unpacked archive entry, a vault before it
    // is zipped), under the cache folder: the runtime folder and /tmp are often small tmpfs; 0700.
    static QString workingCache();

    // Creates path and its missing parents with mode 0700; false when it cannot.
    static bool ensurePrivateFolder(const QString &path);

    // Replaces the file at path with bytes in one step (a reader sees the old or the new file,
    // never a part), readable by the user alone from the first byte; its folder is created
    // private when missing. The error is a sentence naming what failed.
    static std::expected<void, QString> writePrivateFile(const QString &path, const QByteArray &bytes);
};

}  // namespace pellix::platform
