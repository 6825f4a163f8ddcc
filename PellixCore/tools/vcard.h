#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace pellix::tools {

// The few fields of a vCard (2.1, 3.0 or 4.0) the contact search reads.
struct VCard {
    QString givenName;
    QString familyName;
    QString formattedName;  // FN
    QStringList phones;
    QStringList emails;

    // Given and family name with spaces and tabs trimmed, else the formatted name.
    QString displayName() const;
    // Whether every word of the query begins a word of the card's names, ignoring case and accents.
    bool matchesName(const QString &query) const;
};

// Every card in a file, in file order: folded lines joined, groups ("item1.") and parameters
// read past, values unescaped. Lines it does not understand are skipped.
std::vector<VCard> parseVCards(const QByteArray &bytes);

}  // namespace pellix::tools
