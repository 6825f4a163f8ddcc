#pragma once

#include <QString>

namespace pellix::discussion {

// Spaces and tabs only, as the reply formats the models are asked for are read.
inline QString trimSpacesAndTabs(const QString &s) {
    qsizetype a = 0, b = s.size();
    while (a < b && (s[a] == u' ' || s[a] == u'\t')) ++a;
    while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t')) --b;
    return s.mid(a, b - a);
}

}  // namespace pellix::discussion
