#pragma once

#include <QString>
#include <QStringList>

namespace pellix::bench {

// Chunks of prose-like text with accents and a sharp s, the same every run.
inline QStringList proseChunks(int count, int length) {
    static const QStringList words = {
        QStringLiteral("the"), QStringLiteral("otters"), QStringLiteral("built"), QStringLiteral("a"),
        QStringLiteral("boat"), QStringLiteral("and"), QStringLiteral("sailed"), QStringLiteral("across"),
        QStringLiteral("café"), QStringLiteral("naïve"), QStringLiteral("Straße"), QStringLiteral("knowledge"),
        QStringLiteral("documents"), QStringLiteral("chunks,"), QStringLiteral("search."), QStringLiteral("Über"),
        QStringLiteral("résumé"), QStringLiteral("memory"), QStringLiteral("vectors"), QStringLiteral("2024"),
        QStringLiteral("of"), QStringLiteral("in"), QStringLiteral("with"), QStringLiteral("folders"),
    };
    quint32 state = 12345;
    QStringList out;
    for (int i = 0; i < count; ++i) {
        QString text;
        while (text.size() < length) {
            state = state * 1664525u + 1013904223u;
            if (!text.isEmpty()) text += QLatin1Char(' ');
            text += words[int((state >> 8) % quint32(words.size()))];
        }
        out.append(text.left(length));
    }
    return out;
}

}  // namespace pellix::bench
