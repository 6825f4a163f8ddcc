/*
 * Turns the bytes of a contacts file into cards and matches cards against a typed name. Parsing
 * first undoes line folding, then walks the joined lines with at most one open card and a nesting
 * depth, filling the card until its END line. Name matching reduces the query and the card's names
 * to the same accent-free, case-folded words before comparing them.
 */
#include "tools/vcard.h"

#include <QRegularExpression>

namespace pellix::tools {

namespace {

QString unescape(QStringView value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        // "\n" and "\N" become a line break; any other escaped character stands for itself, so
        // "a\,b" becomes "a,b".
        out += (next == QLatin1Char('n') || next == QLatin1Char('N')) ? QChar(u'\n') : next;
    }
    return out;
}

// Splits at every ";" that no backslash escapes.
QList<QStringView> components(QStringView value) {
    QList<QStringView> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // Steps over the escaped character too: "a\;b;c" gives the parts "a\;b" and "c". The
        // escapes stay in for unescape, which has to run after the split, or escaped separators
        // would look like real ones.
        if (value[i] == QLatin1Char('\\')) {
            ++i;
        } else if (value[i] == QLatin1Char(';')) {
            parts << value.mid(start, i - start);
            start = i + 1;
        }
    }
    parts << value.mid(start);
    return parts;
}

// Decomposition splits "é" into "e" and a combining mark, which the loop drops, so "José" and
// "JOSE" both end up as "jose".
QString folded(const QString &text) {
    QString out;
    for (const QChar c : text.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing) out += c;
    return out.toCaseFolded();
}

QStringList words(const QString &text) {
    // "O'Neill-Smith" gives "o", "neill" and "smith"; text made only of separators gives no words.
    static const QRegularExpression separators(QStringLiteral("[\\s,.\\-'’()]+"));
    return folded(text).split(separators, Qt::SkipEmptyParts);
}

}  // namespace

QString VCard::displayName() const {
    auto trimmed = [](QString s) {
        qsizetype a = 0, b = s.size();
        while (a < b && (s[a] == QLatin1Char(' ') || s[a] == QLatin1Char('\t'))) ++a;
        while (b > a && (s[b - 1] == QLatin1Char(' ') || s[b - 1] == QLatin1Char('\t'))) --b;
        return s.mid(a, b - a);
    };
    // Joined first and trimmed afterwards, so a card with only the family name "Lee" shows "Lee"
    // without the leading space.
    const QString name = trimmed(givenName + QLatin1Char(' ') + familyName);
    return name.isEmpty() ? trimmed(formattedName) : name;
}

bool VCard::matchesName(const QString &query) const {
    const QStringList wanted = words(query);
    // Without this, a blank query would match every card, since the loop below would find nothing
    // to reject.
    if (wanted.isEmpty()) return false;
    const QStringList have = words(givenName) + words(familyName) + words(formattedName);
    // "sm jo" finds John Smith: word order does not matter, and two query words may match the same
    // name word.
    for (const QString &w : wanted)
        if (std::none_of(have.begin(), have.end(), [&](const QString &h) { return h.startsWith(w); })) return false;
    return true;
}

std::vector<VCard> parseVCards(const QByteArray &bytes) {
    QString text = QString::fromUtf8(bytes);
    // Must come before the lone "\r" is replaced; otherwise each "\r\n" would turn into two line
    // breaks and a continuation would attach to the empty line between them.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    // A line that begins with a blank or a tab continues the one before.
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!lines.isEmpty() && (line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'))))
            lines.last() += QStringView(line).mid(1);
        else
            lines << line;
    }

    std::vector<VCard> cards;
    std::optional<VCard> card;
    int nested = 0;
    for (const QString &line : lines) {
        // The value begins at the first ":" outside a quoted parameter.
        qsizetype colon = -1;
        bool quoted = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i] == QLatin1Char('"')) quoted = !quoted;
            else if (line[i] == QLatin1Char(':') && !quoted) {
                colon = i;
                break;
            }
        }
        if (colon < 0) continue;
        QStringView head = QStringView(line).left(colon);
        const QStringView value = QStringView(line).mid(colon + 1);
        // Parameters are cut before the group, because a dot inside a parameter would otherwise be
        // taken for the end of the group: "item1.TEL;X=a.b" becomes "TEL".
        if (const qsizetype semi = head.indexOf(QLatin1Char(';')); semi >= 0) head = head.left(semi);
        if (const qsizetype dot = head.lastIndexOf(QLatin1Char('.')); dot >= 0) head = head.mid(dot + 1);
        const QString name = head.toString().toUpper();
        const QString v = value.toString().trimmed().toUpper();

        if (name == QLatin1String("BEGIN") && v == QLatin1String("VCARD")) {
            if (card) ++nested;  // an embedded card (2.1 AGENT) belongs to the outer one
            else card.emplace();
            continue;
        }
        if (!card) continue;
        if (name == QLatin1String("END") && v == QLatin1String("VCARD")) {
            if (nested > 0) {
                --nested;
                continue;
            }
            cards.push_back(std::move(*card));
            // Moving the card out leaves the optional engaged; without the reset the next BEGIN
            // would count as nested. A card whose END never comes is not returned.
            card.reset();
            continue;
        }
        if (nested > 0) continue;
        if (name == QLatin1String("N")) {
            const auto parts = components(value);
            // value() gives an empty view past the end, so an N line without ";" sets just the
            // family name.
            card->familyName = unescape(parts.value(0));
            card->givenName = unescape(parts.value(1));
        } else if (name == QLatin1String("FN")) {
            card->formattedName = unescape(value);
        } else if (name == QLatin1String("TEL")) {
            QString number = unescape(value).trimmed();
            // A value that is only the prefix becomes empty here and is then left out.
            if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) number = number.mid(4);
            if (!number.isEmpty()) card->phones << number;
        } else if (name == QLatin1String("EMAIL")) {
            QString address = unescape(value).trimmed();
            if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) address = address.mid(7);
            if (!address.isEmpty()) card->emails << address;
        }
    }
    return cards;
}

}  // namespace pellix::tools
