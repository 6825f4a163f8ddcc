#include "agents/balancedblock.h"

namespace pellix::agents {

std::optional<QString> firstBalancedBlock(QStringView text, QChar open, QChar close) {
    const qsizetype start = text.indexOf(open);
    if (start < 0) return std::nullopt;
    bool inString = false;
    bool escaped = false;
    qsizetype depth = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == QLatin1Char('\\')) escaped = true;
            else if (c == QLatin1Char('"')) inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) inString = true;
        else if (c == open) ++depth;
        else if (c == close) {
            if (depth == 1) return text.mid(start, i - start + 1).toString();
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace pellix::agents
