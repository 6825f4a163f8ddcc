#include "lan/storeddocument.h"

#include "lan/lanlogging.h"

namespace pellix::lan {

std::optional<text::Json> readStoredDocument(const platform::Defaults &defaults, const char *key, int version,
                                             const char *what, const char *list) {
    const QString stored = defaults.stringValue(QString::fromLatin1(key));
    if (stored.isEmpty()) return std::nullopt;
    auto json = text::parseJson(stored.toUtf8());
    if (!json || !json->is_object() || json->value("version", 0) != version ||
        (list && (!json->contains(list) || !(*json)[list].is_array()))) {
        qCWarning(lcLan).nospace() << "Unreadable " << what << "; starting empty";
        return std::nullopt;
    }
    return json;
}

void writeStoredDocument(platform::Defaults &defaults, const char *key, const text::Json &doc) {
    defaults.setValue(QString::fromLatin1(key), QString::fromStdString(text::writeCompactJson(doc, {.escapeSlashes = false})));
}

}  // namespace pellix::lan
