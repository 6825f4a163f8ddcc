#pragma once

#include <QString>
#include <QUrl>

#include <expected>

namespace pellix::platform {

// The desktop's default handler of https links, as GIO answers it from the user's mimeapps.list
// and the installed .desktop files. Never the general link router (xdg-open and friends): a
// handler registered for another scheme or a file type is never handed the address.
class HttpsHandler {
public:
    // The handler's name as the desktop shows it; empty when none is set.
    static QString name();

    // Starts the https handler with uri as its one argument: a web address (https or http: the
    // browser takes both), or a local file for it to load. Any other scheme starts nothing. The
    // error says why nothing ran.
    static std::expected<void, QString> launch(const QUrl &uri);
};

}  // namespace pellix::platform
