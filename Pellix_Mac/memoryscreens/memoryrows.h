#pragma once

#include "store/modelcontainer.h"
#include "store/storevalue.h"
#include "store/utf8text.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {
class ModelContext;
}

namespace pellix::memoryscreens {

// The fields of a memory the screens show, read without its vector; the texts stay the file's
// UTF-8 bytes until a card shows them.
struct MemoryRow {
    store::Utf8Text id;
    store::Utf8Text content;
    store::Utf8Text category;
    float importance = 0;
    qint64 accessCount = 0;
    bool isPinned = false;
    std::optional<store::Utf8Text> sourceAgentName;
    std::optional<store::Utf8Text> summary;
    store::Date updatedAt{};
    int relatedCount = 0;
};

// Every memory in the store's own order; nothing when the read fails.
std::vector<MemoryRow> readMemoryRows(store::ModelContext &context);
// The same into `rows`, cleared first and its storage kept: a list read again reuses it.
void readMemoryRows(store::ModelContext &context, std::vector<MemoryRow> &rows);

// For each hit, the row of its memory (the last of that id), or null when it is not among the rows.
std::vector<const MemoryRow *> rowsById(const std::vector<MemoryRow> &rows,
                                        const std::vector<std::pair<QString, float>> &hits);

// Each memory's embedder tag, in the store's order; nothing when the read fails.
std::vector<QString> readMemoryProviders(store::ModelContext &context);

// Says `changed` once per turn of the loop after any save of any context on the store file
// wrote a memory (the memory service, the browser's pin, a chat's deletion alike), a custom
// provider or a knowledge base.
class MemoryStoreWatch : public QObject {
    Q_OBJECT
public:
    explicit MemoryStoreWatch(store::ModelContainer &container, QObject *parent = nullptr);
    ~MemoryStoreWatch() override;

Q_SIGNALS:
    void changed();

private:
    struct Hook;
    std::shared_ptr<Hook> m_hook;
    std::unique_ptr<store::WriteHookRegistration> m_registration;
};

// How the screens draw a memory's category.
struct CategoryStyle {
    QString symbol;
    QString colorToken;  // a PelColor token
};
CategoryStyle categoryStyle(const QString &category);
// The text without spaces and tabs at its ends (line breaks stay).
QString trimmedBlanks(const QString &text);
// The colour token of a search hit's percentage: above 0.7, above 0.4, else.
QString similarityColorToken(float similarity);
// "87%" for 0.874.
QString similarityText(float similarity);

}  // namespace pellix::memoryscreens

namespace pellix::memoryscreens {

// `at` relative to `now` in the locale's words, named where it has a name ("Yesterday"),
// capitalised as a sentence begins.
QString relativeDateText(const QDateTime &at, const QDateTime &now, const QLocale &locale = QLocale());
// `at` in local time by an ICU skeleton ("yMMMMd" a day, "jmm" a time), in the locale's order.
QString skeletonDateText(const QDateTime &at, const char *skeleton, const QLocale &locale = QLocale());

}  // namespace pellix::memoryscreens
