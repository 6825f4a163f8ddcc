#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace pellix::intents {

// One phrase: the text before the application's name, the name, the text after it.
struct AppShortcutPhrase {
    QString before;
    QString after;
    QString text(const QString &applicationName) const { return before + applicationName + after; }
    bool operator==(const AppShortcutPhrase &) const = default;
};

struct AppShortcut {
    QString intent;  // the intent's type name; it runs with every parameter at its default
    std::vector<AppShortcutPhrase> phrases;
    QString shortTitle;
    QString systemImageName;
    bool operator==(const AppShortcut &) const = default;
};

// The ready-made shortcuts the launcher and the desktop search offer, in order.
class PellixShortcuts {
public:
    PellixShortcuts() = delete;
    static inline const QString applicationName = QStringLiteral("Pellix");
    // Built anew on every read.
    static std::vector<AppShortcut> appShortcuts();
    // The shortcuts one of whose phrases or short title holds every typed word as the start of
    // one of its words (case and accents folded), in the shortcuts' order. Reads the fixed
    // phrases only: nothing runs while someone types.
    static std::vector<AppShortcut> matching(const QStringList &typedWords);
};

}  // namespace pellix::intents
