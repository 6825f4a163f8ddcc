/*
 * Rates a passphrase from its text alone: assess splits it into user-perceived characters, turns
 * away short ones, and lets rate add points for length, variety and words and take points off for
 * patterns. The points choose between weak, fair and strong, except that a match in the common
 * list gives weak whatever the score. rate collects its reasons in the order of its tests, and
 * assess adds its own at the end. Nothing is kept between calls but the set of common passwords.
 */
#include "backup/passphrasestrength.h"

#include "backup/backupcopy.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace pellix::backup {

QString PassphraseAssessment::label() const {
    switch (level) {
    case Level::tooShort: return BackupCopy::levelTooShort();
    case Level::weak: return BackupCopy::levelWeak();
    case Level::fair: return BackupCopy::levelFair();
    case Level::strong: return BackupCopy::levelStrong();
    }
    // Reached only when level holds a value outside the four enumerators; the label is then empty.
    return {};
}

// The range check keeps the cast inside the enumerators: 3 gives strong, while 4 or -1 gives
// nothing.
std::optional<PassphraseAssessment::Level> PassphraseAssessment::levelFromRawValue(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return Level(raw);
}

namespace PassphraseStrength {

namespace {

// Words crackers try first: password spellings, default logins, affection, animals, sports,
// clubs, cars, heroes and franchises, foods, seasons, names, places, brands, our own name,
// backup words, keyboard rows, alphabet and digit runs.
constexpr const char *commonList[] = {
    "password", "passw0rd", "p@ssword", "letmein", "trustno1", "admin", "administrator", "root", "guest", "login",
    "welcome", "changeme", "default", "secret", "iloveyou", "lovely", "sweetheart", "darling", "princess", "sunshine",
    "angel", "honey", "monkey", "dragon", "tiger", "dolphin", "puppy", "kitten", "football", "baseball",
    "soccer", "hockey", "basketball", "tennis", "liverpool", "arsenal", "chelsea", "barcelona", "ferrari", "porsche",
    "mustang", "mercedes", "superman", "batman", "spiderman", "starwars", "pokemon", "minecraft", "pikachu", "matrix",
    "gandalf", "chocolate", "cookie", "pizza", "banana", "cheese", "summer", "winter", "autumn", "spring",
    "michael", "jennifer", "jessica", "thomas", "charlie", "daniel", "ashley", "london", "paris", "berlin",
    "england", "america", "apple", "google", "microsoft", "samsung", "iphone", "pellix", "backup", "backups",
    "restore", "encrypted", "qwerty", "qwertyuiop", "asdfgh", "asdfghjkl", "zxcvbnm", "azerty", "qwertz", "1qaz2wsx",
    "qazwsx", "abc", "abcdef", "abcdefgh", "abcd1234", "123", "1234", "12345", "123456", "1234567",
    "12345678", "123456789", "1234567890", "0987654321", "111111", "000000", "121212", "112233", "123123", "654321",
    "666666", "696969", "abc123", "password1",
};

// User-perceived characters.
QStringList graphemes(const QString &text) {
    // The pieces join back to the input exactly, which withoutTrailingNonLetters relies on. Empty
    // text gives an empty list, because the finder reports no boundary after the start.
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() >= 0) {
        const qsizetype end = finder.position();
        if (end > start) out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}

// Stands for the whole character when it is classified, so an "e" followed by a combining accent
// is still a letter. Empty text gives 0, which is neither letter, digit nor space.
char32_t firstScalar(const QString &character) {
    const auto scalars = character.toUcs4();
    return scalars.isEmpty() ? 0 : scalars.first();
}

bool hasLetter(const QString &character) { return QChar::isLetter(firstScalar(character)); }

// Undoes look-alike spellings one character for one, so "p@ssw0rd" becomes "password" and the
// length stays the same. The table has no capitals, and callers pass lower-case text.
QString substituted(const QString &text) {
    QString out = text;
    for (QChar &c : out)
        for (const auto &[from, to] : substitutions)
            if (c == QLatin1Char(from)) {
                c = QLatin1Char(to);
                break;
            }
    return out;
}

QString withoutTrailingNonLetters(const QString &text) {
    QStringList characters = graphemes(text);
    while (!characters.isEmpty() && !hasLetter(characters.last())) characters.removeLast();
    return characters.join(QString());
}

bool isFiller(const QString &word) {
    return std::any_of(fillerWords.begin(), fillerWords.end(), [&](const char *f) { return word == QLatin1String(f); });
}

bool variantMatches(const QString &variant) {
    const auto &common = commonPasswords();
    if (common.contains(variant)) return true;
    // Entries of six or more characters also match with up to four characters added: "monkey2024"
    // is 10 long, within 6 + 4. Shorter entries must match whole, or "root" would make "rooting"
    // common.
    for (const QString &entry : common)
        if (entry.size() >= 6 && variant.startsWith(entry) && variant.size() <= entry.size() + 4) return true;
    return false;
}

// Expects lower-case text, since the list is lower case. First it looks up whole-text variants,
// then it tests whether the text is just common words strung together.
bool isCommon(const QString &p) {
    const QString sub = substituted(p);
    QStringList variants{p, sub};
    // Stripping comes before substitution here because "!" turns into the letter "i".
    // "monkey!!!!!!" strips to "monkey", while its substituted form ends in letters and would keep
    // all twelve characters.
    const QString stripped = withoutTrailingNonLetters(p);
    if (graphemes(stripped).size() >= 4) variants << stripped << substituted(stripped);
    // The other order is needed too: "gues7222222" strips to "gues", but substituted first it is
    // "guest222222", which strips to "guest". Remainders under four characters are not tried, as
    // too little of the text is left to judge it by.
    const QString subStripped = withoutTrailingNonLetters(sub);
    if (graphemes(subStripped).size() >= 4) variants << subStripped;
    if (std::any_of(variants.begin(), variants.end(), variantMatches)) return true;

    QStringList pieces;
    QString piece;
    for (const QChar c : p) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.') ||
            c == QLatin1Char(',')) {
            if (!piece.isEmpty()) pieces << piece;
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.isEmpty()) pieces << piece;
    // A single piece has no combination to judge; the variants above have dealt with it.
    if (pieces.size() < 2) return false;
    const auto &common = commonPasswords();
    bool anyEntry = false;
    for (const QString &w : pieces) {
        const bool entry = common.contains(w) || common.contains(substituted(w));
        const bool noLetter = std::none_of(w.begin(), w.end(), [](QChar c) { return c.isLetter(); });
        // One piece that is no entry, no filler and contains a letter clears the whole text.
        // "my-password-2024" passes as filler, entry and letterless piece, so it is common;
        // "my-2024" has no entry and is not.
        if (!entry && !noLetter && !isFiller(w)) return false;
        anyEntry = anyEntry || entry;
    }
    return anyEntry;
}

struct Rating {
    double score = 0;
    QStringList reasons;
    bool common = false;
};

// Takes the characters already split, so assess need not split twice; they must come from the same
// passphrase. The common flag stays apart from the score, because assess lets it overrule the
// points.
Rating rate(const QString &passphrase, const QStringList &characters) {
    Rating r;
    const int n = int(characters.size());
    // One point a character up to 20, then half a point up to 40: 8 characters give 8, 30 give 25,
    // and 40 or more give 30.
    r.score = std::min(n, 20) + 0.5 * std::max(0, std::min(n, 40) - 20);

    bool lower = false, upper = false, number = false, symbol = false, nonAscii = false;
    int ideographic = 0;
    for (const QString &character : characters) {
        const char32_t first = firstScalar(character);
        const bool letter = QChar::isLetter(first);
        const bool digit = QChar::isNumber(first);
        lower = lower || QChar::isLower(first);
        upper = upper || QChar::isUpper(first);
        number = number || digit;
        symbol = symbol || (!letter && !digit && !QChar::isSpace(first));
        const auto scalars = character.toUcs4();
        // Looks at all scalars, not just the first, so a plain letter with a combining accent
        // counts as both a letter and non-ASCII.
        nonAscii = nonAscii || std::any_of(scalars.begin(), scalars.end(), [](char32_t s) { return s > 0x7F; });
        if (std::any_of(scalars.begin(), scalars.end(), [](char32_t s) { return s > 0x2E80; })) ++ideographic;
    }
    const int kinds = int(lower) + int(upper) + int(number) + int(symbol) + int(nonAscii);
    // The first kind earns nothing and each further one 2 points, so all five give 8. A space is
    // no symbol and adds no kind.
    r.score += 2 * std::max(0, kinds - 1);
    r.score += 0.5 * std::min(ideographic, 20);

    // Words are stretches of at least three characters between spaces, hyphens, underscores or
    // dots. A comma does not separate here, although isCommon splits on it.
    int words = 0, length = 0;
    for (const QString &character : characters) {
        if (character == QLatin1String(" ") || character == QLatin1String("-") || character == QLatin1String("_") ||
            character == QLatin1String(".")) {
            if (length >= 3) ++words;
            length = 0;
        } else {
            ++length;
        }
    }
    // The last word has no separator after it, so it is counted here.
    if (length >= 3) ++words;
    if (words >= 4) r.score += 6;
    else if (words == 3) r.score += 4;

    const QString p = passphrase.toLower();
    const QStringList lowered = graphemes(p);
    const int distinct = int(QSet<QString>(lowered.begin(), lowered.end()).size());
    // Applies when characters occur more than three times on average, ignoring case. "abababab"
    // has 2 distinct in 8, and 6 < 8, so it loses 0.75 * 6 = 4.5 points.
    if (3 * distinct < n) {
        r.score -= 0.75 * (n - distinct);
        r.reasons << BackupCopy::reasonRepeatsCharacters();
    }

    // Looks for a text made wholly of one repeated block, such as "abcabcabc" with b = 3, and
    // failing that for four equal characters in a row. This test keeps case, so "abcABC" is no
    // repeated block.
    bool block = false;
    for (int b = 2; b <= std::max(2, n / 2) && !block; ++b) {
        if (n % b != 0) continue;
        bool same = true;
        for (int i = b; i < n && same; ++i) same = characters[i] == characters[i % b];
        block = same;
    }
    for (int i = 0, run = 1; i < n && !block; ++i) {
        run = (i > 0 && characters[i] == characters[i - 1]) ? run + 1 : 1;
        block = run >= 4;
    }
    if (block) {
        r.score -= 6;
        r.reasons << BackupCopy::reasonRepeatsBlock();
    }

    // Any five neighbouring keys of a row count, forwards or backwards: "qwert" as well as
    // "trewq". The penalty is taken once, however many runs there are.
    bool keyboard = false;
    for (const char *row : keyboardRows) {
        const QString keys = QString::fromLatin1(row);
        const int span = std::min<int>(5, int(keys.size()));
        for (int i = 0; i + span <= keys.size() && !keyboard; ++i) {
            const QString run = keys.mid(i, span);
            QString reversed = run;
            std::reverse(reversed.begin(), reversed.end());
            keyboard = p.contains(run) || p.contains(reversed);
        }
        if (keyboard) break;
    }
    if (keyboard) {
        r.score -= 7;
        r.reasons << BackupCopy::reasonKeyboardRun();
    }

    const auto scalars = p.toUcs4();
    auto alnum = [](char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z'); };
    // Four letters or digits that rise or fall by one, as in "abcd" or "4321". The alnum test
    // confines this to ASCII. "12345" is a keyboard run as well and loses both 7 and 6 points.
    bool sequence = false;
    for (qsizetype i = 0; i + 4 <= scalars.size() && !sequence; ++i) {
        bool up = true, down = true;
        for (qsizetype k = i; k < i + 4; ++k) {
            if (!alnum(scalars[k])) up = down = false;
            if (k > i) {
                up = up && scalars[k] == scalars[k - 1] + 1;
                down = down && scalars[k] + 1 == scalars[k - 1];
            }
        }
        sequence = up || down;
    }
    if (sequence) {
        r.score -= 6;
        r.reasons << BackupCopy::reasonSequence();
    }

    r.common = isCommon(p);
    return r;
}

}  // namespace

const std::unordered_set<QString> &commonPasswords() {
    // A function-local static is initialised once even when several threads call at the same time,
    // and the returned reference stays valid.
    static const std::unordered_set<QString> set = [] {
        std::unordered_set<QString> s;
        for (const char *entry : commonList) s.insert(QString::fromLatin1(entry));
        return s;
    }();
    return set;
}

// The points alone, without the length limit or the common list. "Password123!" scores 12 + 6 =
// 18, which lies in the fair range, yet assess calls it weak.
double score(const QString &passphrase) { return rate(passphrase, graphemes(passphrase)).score; }

PassphraseAssessment assess(const QString &passphrase) {
    const QStringList characters = graphemes(passphrase);
    // The limit counts user-perceived characters, so an emoji built from several scalars is one.
    if (characters.size() < minimumLength)
        return {PassphraseAssessment::Level::tooShort, {BackupCopy::reasonTooShort()}};
    Rating r = rate(passphrase, characters);
    if (r.common) {
        r.reasons << BackupCopy::reasonCommonPassword();
        return {PassphraseAssessment::Level::weak, r.reasons};
    }
    if (r.score < 13) {
        // Keeps a weak rating from arriving without a reason: eight unrelated lower-case letters
        // score 8 with no pattern found.
        if (r.reasons.isEmpty()) r.reasons << BackupCopy::reasonFewKinds();
        return {PassphraseAssessment::Level::weak, r.reasons};
    }
    // A score of exactly 13 is fair and exactly 22 is strong. Either level can still carry
    // reasons, since a long passphrase may outweigh a penalty.
    return {r.score < 22 ? PassphraseAssessment::Level::fair : PassphraseAssessment::Level::strong, r.reasons};
}

}  // namespace PassphraseStrength

}  // namespace pellix::backup
