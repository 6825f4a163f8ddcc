#include "chat/chatservices.h"

#include "text/textutil.h"

#include <QHash>
#include <QLocale>

#include <algorithm>

namespace pellix::chat {

QString KnowledgeCitation::displayName() const {
    const QStringList parts = sourceName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? sourceName : parts.last();
}

namespace {

// A file name may hold line breaks and other controls; in the prompt it stays on its line.
QString promptSafeName(QString name) {
    for (QChar &c : name)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return name;
}

}  // namespace

QString KnowledgeServices::contextBlock(const std::vector<KnowledgeSearchResult> &results, float minSimilarity) {
    QStringList lines;
    const QLocale locale;
    for (const auto &r : results) {
        if (!(r.similarity >= minSimilarity)) continue;
        QString line = QStringLiteral("- (") + promptSafeName(r.sourceName);
        if (r.modifiedAt)
            line += QStringLiteral(", modified ") + locale.toString(r.modifiedAt->date(), QStringLiteral("d MMM yyyy"));
        line += QStringLiteral(") ") + text::graphemePrefix(r.content, 600);
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

QList<KnowledgeCitation> KnowledgeServices::citations(const std::vector<KnowledgeSearchResult> &results,
                                                      float minSimilarity) {
    std::vector<const KnowledgeSearchResult *> kept;
    QHash<QString, size_t> bySource;
    for (const auto &r : results) {
        if (!(r.similarity >= minSimilarity)) continue;
        const auto it = bySource.constFind(r.sourceName);
        if (it == bySource.constEnd()) {
            bySource.insert(r.sourceName, kept.size());
            kept.push_back(&r);
        } else if (r.similarity > kept[*it]->similarity) {
            kept[*it] = &r;
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto *a, const auto *b) { return a->similarity > b->similarity; });
    QList<KnowledgeCitation> out;
    out.reserve(qsizetype(kept.size()));
    for (const auto *r : kept) out.append(KnowledgeCitation{r->sourceName, r->fileURL, r->folderId, r->modifiedAt, r->similarity});
    return out;
}

}  // namespace pellix::chat
