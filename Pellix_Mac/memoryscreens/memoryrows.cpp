#include "Pellix_Mac/memoryscreens/memoryrows.h"

#include "async/executor.h"
#include "store/customprovider.h"
#include "store/knowledgebase.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "store/writehook.h"
#include "text/relativedate.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace pellix::memoryscreens {

using store::MemoryEntry;

namespace {

const std::vector<int> &shownColumns() {
    static const std::vector<int> columns{MemoryEntry::fId,         MemoryEntry::fContent,     MemoryEntry::fCategory,
                                          MemoryEntry::fImportance, MemoryEntry::fAccessCount, MemoryEntry::fIsPinned,
                                          MemoryEntry::fSourceAgentName, MemoryEntry::fSummary, MemoryEntry::fUpdatedAt,
                                          MemoryEntry::fRelatedEntryIds};
    return columns;
}

// How many ids a stored list holds. The store writes ids as a compact JSON array of plain
// strings; that form is counted by its quotes, and anything else (escapes, other values) is
// parsed whole, so the count is the decoded list's either way.
template <class View>
int countedIds(View s) {
    if (s.size() >= 4 && QChar(s.front()) == u'[' && QChar(s.back()) == u']' && !s.contains(QChar(u'\\'))) {
        int strings = 0;
        bool inString = false, expectValue = true;
        for (qsizetype i = 1; i + 1 < s.size(); ++i) {
            const QChar c(s[i]);
            if (inString) {
                if (c == u'"') inString = false;
            } else if (c == u'"' && expectValue) {
                inString = true;
                expectValue = false;
                ++strings;
            } else if (c == u',' && !expectValue) {
                expectValue = true;
            } else {
                strings = -1;
                break;
            }
        }
        if (strings > 0 && !inString && !expectValue) return strings;
    }
    return -1;
}

int relatedCount(const store::StoreValue &v) {
    const QString *text = std::get_if<QString>(&v);
    if (!text) return 0;
    const int counted = countedIds(QStringView(*text));
    return counted >= 0 ? counted : int(store::StoreCodec<QStringList>::decode(v).size());
}

std::optional<store::Utf8Text> textOrNone(store::Utf8TextArena &arena, const store::RawRow &r, int column) {
    if (r.isNull(column)) return std::nullopt;
    return arena.add(r.text(column));
}

// A number column as its codec reads the stored value, without making that value: an integer
// or a real converted, anything else 0.
qint64 integerAt(const store::RawRow &r, int column) {
    switch (r.type(column)) {
    case SQLITE_INTEGER: return r.int64(column);
    case SQLITE_FLOAT: return static_cast<qint64>(r.real(column));
    default: return 0;
    }
}
double realAt(const store::RawRow &r, int column) {
    switch (r.type(column)) {
    case SQLITE_FLOAT: return r.real(column);
    case SQLITE_INTEGER: return double(r.int64(column));
    default: return 0;
    }
}

// The same row from the file's bytes: texts kept as bytes, the related ids counted in place.
MemoryRow decodeRow(store::Utf8TextArena &arena, const store::RawRow &r) {
    MemoryRow m;
    m.id = arena.add(r.text(0));
    m.content = arena.add(r.text(1));
    m.category = arena.add(r.text(2));
    m.importance = float(realAt(r, 3));
    m.accessCount = integerAt(r, 4);
    m.isPinned = integerAt(r, 5) != 0;
    m.sourceAgentName = textOrNone(arena, r, 6);
    m.summary = textOrNone(arena, r, 7);
    m.updatedAt = store::fromMicroseconds(integerAt(r, 8));
    if (r.isText(9)) {
        const QUtf8StringView ids = r.text(9);
        const QLatin1StringView ascii(ids.data(), ids.size());
        // Ids are ASCII; anything else goes the long way.
        const bool plain = std::all_of(ids.begin(), ids.end(), [](char c) { return uchar(c) < 0x80; });
        const int counted = plain ? countedIds(ascii) : -1;
        m.relatedCount = counted >= 0 ? counted : relatedCount(r.value(9));
    }
    return m;
}

MemoryRow decodeRow(const std::vector<store::StoreValue> &r) {
    MemoryRow m;
    m.id = store::StoreCodec<QString>::decode(r[0]);
    m.content = store::StoreCodec<QString>::decode(r[1]);
    m.category = store::StoreCodec<QString>::decode(r[2]);
    m.importance = store::StoreCodec<float>::decode(r[3]);
    m.accessCount = store::StoreCodec<qint64>::decode(r[4]);
    m.isPinned = store::StoreCodec<bool>::decode(r[5]);
    m.sourceAgentName = store::StoreCodec<std::optional<QString>>::decode(r[6]);
    m.summary = store::StoreCodec<std::optional<QString>>::decode(r[7]);
    m.updatedAt = store::StoreCodec<store::Date>::decode(r[8]);
    m.relatedCount = relatedCount(r[9]);
    return m;
}

}  // namespace

std::vector<MemoryRow> readMemoryRows(store::ModelContext &context) {
    std::vector<MemoryRow> out;
    readMemoryRows(context, out);
    return out;
}

void readMemoryRows(store::ModelContext &context, std::vector<MemoryRow> &out) {
    out.clear();
    if (context.hasChanges()) {
        // After a failed save the objects' own values are what this context sees.
        auto rows = context.fetchColumns(MemoryEntry::description(), {}, shownColumns());
        if (!rows) return;
        out.reserve(rows->size());
        for (const auto &r : *rows) out.push_back(decodeRow(r));
        return;
    }
    // Streamed row by row: the whole table is read again after every save that wrote a memory.
    QStringList names;
    store::Utf8TextArena arena;
    for (int f : shownColumns()) names.append(MemoryEntry::description().fields[size_t(f)].name);
    auto read = context.readRawColumns(MemoryEntry::description(), std::nullopt, names,
                                       [&](qint64, const store::RawRow &r) { out.push_back(decodeRow(arena, r)); });
    if (!read) out.clear();
}

std::vector<const MemoryRow *> rowsById(const std::vector<MemoryRow> &rows,
                                        const std::vector<std::pair<QString, float>> &hits) {
    std::vector<const MemoryRow *> found(hits.size(), nullptr);
    if (hits.empty()) return found;
    // The few hits' ids as bytes, so the rows' ids are matched without decoding any.
    QHash<QByteArray, std::vector<size_t>> wanted;
    for (size_t i = 0; i < hits.size(); ++i) wanted[hits[i].first.toUtf8()].push_back(i);
    for (const MemoryRow &r : rows) {
        const QUtf8StringView id = r.id.view();
        const auto it = wanted.constFind(QByteArray::fromRawData(id.data(), id.size()));
        if (it != wanted.cend())
            for (size_t i : *it) found[i] = &r;
    }
    return found;
}

std::vector<QString> readMemoryProviders(store::ModelContext &context) {
    auto rows = context.fetchColumns(MemoryEntry::description(), {}, {MemoryEntry::fEmbeddingProvider});
    std::vector<QString> out;
    if (!rows) return out;
    out.reserve(rows->size());
    for (const auto &r : *rows) out.push_back(store::StoreCodec<QString>::decode(r[0]));
    return out;
}

// Runs in the saves of every context on the file, on the saving thread: it only asks the main
// thread for one re-read, however many saves come before that turn.
struct MemoryStoreWatch::Hook final : store::WriteHook {
    std::vector<store::WriteWatch> w;
    QPointer<MemoryStoreWatch> owner;
    std::shared_ptr<std::atomic<bool>> pending = std::make_shared<std::atomic<bool>>(false);

    const std::vector<store::WriteWatch> &watches() const override { return w; }
    std::unique_ptr<store::WriteObserver> makeObserver() override {
        // A context may keep its observer past this hook's registration: it holds what it uses.
        struct Observer final : store::WriteObserver {
            QPointer<MemoryStoreWatch> owner;
            std::shared_ptr<std::atomic<bool>> pending;
            std::expected<void, QString> willCommit(sqlite3 *, const std::vector<store::RowWrite> &) override { return {}; }
            void didCommit(const std::vector<store::RowWrite> &) override {
                if (pending->exchange(true)) return;
                async::postToMain([owner = owner, pending = pending] {
                    pending->store(false);
                    if (owner) Q_EMIT owner->changed();
                });
            }
        };
        auto observer = std::make_unique<Observer>();
        observer->owner = owner;
        observer->pending = pending;
        return observer;
    }
};

MemoryStoreWatch::MemoryStoreWatch(store::ModelContainer &container, QObject *parent)
    : QObject(parent), m_hook(std::make_shared<Hook>()) {
    // Every column the screens show: a search's access count, a pin and a move to another
    // embedder are writes too; the custom providers the settings offer; the knowledge bases.
    m_hook->w = {{&MemoryEntry::description(),
                  {MemoryEntry::fId, MemoryEntry::fContent, MemoryEntry::fCategory, MemoryEntry::fImportance,
                   MemoryEntry::fAccessCount, MemoryEntry::fIsPinned, MemoryEntry::fSourceAgentName,
                   MemoryEntry::fSummary, MemoryEntry::fUpdatedAt, MemoryEntry::fEmbeddingProvider}},
                 {&store::CustomProvider::description(),
                  {store::CustomProvider::fId, store::CustomProvider::fName, store::CustomProvider::fBaseURL,
                   store::CustomProvider::fIsEnabled}},
                 {&store::KnowledgeBase::description(),
                  {store::KnowledgeBase::fId, store::KnowledgeBase::fName, store::KnowledgeBase::fChunkCount,
                   store::KnowledgeBase::fDocumentCount}}};
    m_hook->owner = this;
    m_registration = container.addWriteHook(m_hook);
}

MemoryStoreWatch::~MemoryStoreWatch() = default;

CategoryStyle categoryStyle(const QString &category) {
    static const std::vector<std::pair<QString, CategoryStyle>> table{
        {QStringLiteral("fact"), {QStringLiteral("lightbulb.fill"), QStringLiteral("systemBlue")}},
        {QStringLiteral("decision"), {QStringLiteral("checkmark.seal.fill"), QStringLiteral("systemOrange")}},
        {QStringLiteral("user"), {QStringLiteral("person.fill"), QStringLiteral("systemPurple")}},
        {QStringLiteral("summary"), {QStringLiteral("doc.text.fill"), QStringLiteral("systemGreen")}},
        {QStringLiteral("chat"), {QStringLiteral("bubble.left.fill"), QStringLiteral("systemGray")}},
        {QStringLiteral("discussion"), {QStringLiteral("bubble.left.and.bubble.right.fill"), QStringLiteral("systemCyan")}},
        {QStringLiteral("preference"), {QStringLiteral("heart.fill"), QStringLiteral("systemPink")}},
    };
    for (const auto &[key, style] : table)
        if (key == category) return style;
    return {QStringLiteral("circle.fill"), QStringLiteral("textSecondary")};
}

QString trimmedBlanks(const QString &text) {
    qsizetype from = 0, to = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(text[from])) ++from;
    while (to > from && blank(text[to - 1])) --to;
    return text.mid(from, to - from);
}

QString similarityColorToken(float similarity) {
    if (similarity > 0.7f) return QStringLiteral("statusSuccess");
    if (similarity > 0.4f) return QStringLiteral("statusWarning");
    return QStringLiteral("textSecondary");
}

QString similarityText(float similarity) { return QString::asprintf("%.0f%%", double(similarity * 100.0f)); }

QString relativeDateText(const QDateTime &at, const QDateTime &now, const QLocale &locale) {
    return text::relativeDateText(at, now, locale);
}

QString skeletonDateText(const QDateTime &at, const char *skeleton, const QLocale &locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where(locale.name().toLatin1().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    if (U_FAILURE(status)) return {};
    icu::SimpleDateFormat format(pattern, where, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    // Local time: ICU's default zone follows the system's, as QDateTime's local time does.
    format.format(UDate(at.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

}  // namespace pellix::memoryscreens
