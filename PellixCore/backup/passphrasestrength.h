#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <unordered_set>

namespace pellix::backup {

// The rating of a candidate backup passphrase.
struct PassphraseAssessment {
    enum class Level { tooShort = 0, weak = 1, fair = 2, strong = 3 };

    Level level = Level::tooShort;
    QStringList reasons;  // what weakens it, in the order found

    QString label() const;
    bool meetsMinimum() const { return level != Level::tooShort; }
    bool shouldWarn() const { return level == Level::weak; }

    static std::optional<Level> levelFromRawValue(int raw);

    friend bool operator==(const PassphraseAssessment &, const PassphraseAssessment &) = default;
};

// Rates a passphrase on the device from the text alone, while it is typed.
namespace PassphraseStrength {

inline constexpr int minimumLength = 8;

inline constexpr std::array<const char *, 8> keyboardRows = {
    "qwertyuiop", "asdfghjkl", "zxcvbnm", "1234567890", "qazwsxedc", "1qaz2wsx", "azertyuiop", "qwertzuiop",
};
inline constexpr std::array<std::pair<char, char>, 11> substitutions = {{
    {'0', 'o'}, {'1', 'l'}, {'3', 'e'}, {'4', 'a'}, {'5', 's'}, {'7', 't'},
    {'@', 'a'}, {'$', 's'}, {'!', 'i'}, {'|', 'l'}, {'8', 'b'},
}};
inline constexpr std::array<const char *, 7> fillerWords = {"my", "the", "a", "me", "i", "is", "mine"};

// The very common passwords, lower case; built once.
const std::unordered_set<QString> &commonPasswords();

// The score behind a level (tests pin its boundaries).
double score(const QString &passphrase);

PassphraseAssessment assess(const QString &passphrase);

}  // namespace PassphraseStrength

}  // namespace pellix::backup
