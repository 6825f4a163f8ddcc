#include "chat/chatservices.h"

#include "text/textutil.h"

#include <QLocale>
#include <QSet>

namespace pellix::chat {

QString KnowledgeServices::contextBlock(const std::vector<KnowledgeSearchResult> &results, double minSimilarity) {
    QStringList lines;
    for (const auto &r : results) {
        if (r.similarity < minSimilarity) continue;
        QString line = QStringLiteral("- (") + r.sourceName;
        if (r.modifiedAt)
            line += QStringLiteral(", modified ") + QLocale().toString(r.modifiedAt->date(), QStringLiteral("d MMM yyyy"));
        line += QStringLiteral(") ") + text::graphemePrefix(r.excerpt, 600);
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

QList<KnowledgeCitation> KnowledgeServices::citations(const std::vector<KnowledgeSearchResult> &results,
                                                      double minSimilarity) {
    QList<KnowledgeCitation> out;
    QSet<QString> seen;
    for (const auto &r : results) {
        if (r.similarity < minSimilarity || seen.contains(r.sourceName)) continue;
        seen.insert(r.sourceName);
        out.append(KnowledgeCitation{r.sourceName, r.similarity});
    }
    return out;
}

}  // namespace pellix::chat
