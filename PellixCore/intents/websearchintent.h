#pragma once

#include "intents/intentdeclaration.h"
#include "intents/intentresult.h"
#include "intents/textintents.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <stop_token>
#include <vector>

namespace pellix::intents {

struct WebSearchHit {
    QString url;
    QString title;
    QString snippet;
};

// Searches the web and, when asked, has a model summarise what it found.
class WebSearchIntent {
public:
    static inline const QString typeName = QStringLiteral("WebSearchIntent");
    struct Services {
        TextIntentServices text;
        // The built-in search: at most five hits in page order; a failed search is thrown.
        std::function<QCoro::Task<std::vector<WebSearchHit>>(QString query, std::stop_token stop)> search;
    };
    // Numbered blocks, each ending in two line feeds; not trimmed.
    static QString resultList(const std::vector<WebSearchHit> &hits, qsizetype count);
    static QCoro::Task<IntentResult> perform(IntentArguments arguments, Services services, std::stop_token stop = {});
};

}  // namespace pellix::intents
