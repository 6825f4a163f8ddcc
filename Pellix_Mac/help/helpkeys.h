#pragma once

#include <QString>

namespace pellix::help {

// The key combinations the help texts name, as the windows bind them.
struct HelpKeys {
    static inline const QString globalSearch = QStringLiteral("Ctrl+F");
    static inline const QString searchInChat = QStringLiteral("Ctrl+Shift+F");
    static inline const QString newChat = QStringLiteral("Ctrl+N");
    static inline const QString settings = QStringLiteral("Ctrl+,");
    static inline const QString send = QStringLiteral("Ctrl+Return");
};

}  // namespace pellix::help
