// Forgetting, clearing, counting, export and import of long-term memory.
#include "memory/vectormemoryservice.h"

#include "memory/nextturn.h"
#include "async/poolwork.h"
#include "text/json.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "store/safenumeric.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <cmath>

namespace pellix::memory {

namespace {

using store::MemoryEntry;
using nlohmann::json;


// Floors to whole seconds before formatting, because integer division rounds towards zero. One
// microsecond before the epoch is -1: the division gives 0, the negative remainder takes off 1,
// and the text is 1969-12-31T23:59:59Z. Without that step, times before 1970 would come out one
// second late.
std::string isoDate(store::Date d) {
    const auto seconds = store::toMicroseconds(d) / 1'000'000 - (store::toMicroseconds(d) % 1'000'000 < 0 ? 1 : 0);
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

// Starts from an explicit array so that an empty list is written as [] and not as null.
json stringList(const QStringList &list) {
    json out = json::array();
    for (const auto &s : list) out.push_back(s.toStdString());
    return out;
}

// A missing key and a value of another type both read as nothing, so a number where text belongs
// does not make the import throw.
std::optional<QString> stringMember(const json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Only a real JSON true counts: a missing key, the number 1 or the text "true" all read as false.
bool boolMember(const json &object, const char *key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Removes each row that carries the id. An unknown id is no error: nothing is removed, but the
// save still runs and its result is what the caller gets.
std::expected<void, store::StoreError> VectorMemoryService::forget(const QString &entryId, store::ModelContext &context) {
    auto rows = context.fetch(store::FetchDescriptor<MemoryEntry>(store::Predicate::equal(QStringLiteral("id"), entryId)));
    if (!rows) return std::unexpected(rows.error());
    for (const auto &row : *rows) context.remove(row);
    return context.save();
}

// Deletes page by page, saving after each page and then yielding to the loop, so a large store
// does not hold the thread. A failed save ends the run with its error; pages saved before it stay
// deleted.
QCoro::Task<std::expected<void, store::StoreError>> VectorMemoryService::clearAll(QPointer<store::ModelContext> context) {
    // Has to come before the first deletion: a store request that noted the earlier epoch then
    // finds it moved and gives up, so it cannot put a memory back behind the clear.
    advanceClearEpoch();
    for (;;) {
        // Tested on each round, because the context may have been destroyed while the loop below
        // was waiting for its next turn.
        if (!context) co_return std::unexpected(store::StoreError{store::StoreError::Code::fetchFailed, QString()});
        // No offset or key is needed: the page before has been deleted, so the first page is
        // always the next one to delete, and an empty page means the work is finished.
        store::FetchDescriptor<MemoryEntry> page;
        page.fetchLimit = pageSize;
        auto rows = context->fetch(page);
        if (!rows) co_return std::unexpected(rows.error());
        if (rows->empty()) {
            // Deletions an earlier clear could not save are still pending: only their save
            // clears the file.
            if (context->hasChanges())
                if (auto saved = context->save(); !saved) co_return std::unexpected(saved.error());
            co_return {};
        }
        for (const auto &row : *rows) context->remove(row);
        if (auto saved = context->save(); !saved) co_return std::unexpected(saved.error());
        co_await NextTurn{};
    }
}

// Reads one column only, so counting loads neither texts nor vectors. The total is the sum of the
// groups: 40 rows under one tag and 2 under another give 42. A failed read returns the empty
// statistics.
MemoryStats VectorMemoryService::stats(store::ModelContext &context) const {
    MemoryStats out;
    auto rows = context.fetchColumns(MemoryEntry::description(), {}, {MemoryEntry::fEmbeddingProvider});
    if (!rows) return out;
    for (const auto &row : *rows) ++out.providers[store::StoreCodec<QString>::decode(row[0])];
    for (const auto &[tag, n] : out.providers) out.count += n;
    return out;
}

// Writes the entries as an indented JSON array. The vector itself is left out, and only the tag of
// its embedder goes in, so parseImport's requests are embedded afresh when they are stored.
QByteArray VectorMemoryService::exportAll(store::ModelContext &context) const {
    auto rows = context.fetch(store::FetchDescriptor<MemoryEntry>());
    if (!rows) throw MemoryStoreFailure(rows.error());
    json document = json::array();
    for (const auto &e : *rows) {
        json o = json::object();
        o["accessCount"] = e->accessCount();
        o["category"] = e->category().toStdString();
        o["content"] = e->content().toStdString();
        o["createdAt"] = isoDate(e->createdAt());
        o["embeddingProvider"] = e->embeddingProvider().toStdString();
        o["id"] = e->id().toStdString();
        const float importance = e->importance();
        // JSON has no NaN or infinity, and the library would write null for them; the neutral 0.5
        // keeps the member a number.
        o["importance"] = std::isfinite(importance) ? double(importance) : 0.5;
        o["isPinned"] = e->isPinned();
        o["isUserCreated"] = e->isUserCreated();
        o["lastAccessedAt"] = isoDate(e->lastAccessedAt());
        o["relatedEntryIds"] = stringList(e->relatedEntryIds());
        // The three optional members are left out when unset; stringMember reads their absence
        // back as nothing.
        if (auto v = e->sourceAgentName()) o["sourceAgentName"] = v->toStdString();
        if (auto v = e->sourceThreadId()) o["sourceThreadId"] = v->toStdString();
        if (auto v = e->summary()) o["summary"] = v->toStdString();
        o["tags"] = stringList(e->tags());
        o["updatedAt"] = isoDate(e->updatedAt());
        document.push_back(std::move(o));
    }
    return QByteArray::fromStdString(document.dump(2));
}

namespace {

// What the pool makes of an import file: the requests to store, or why the file was refused.
struct ParsedImport {
    std::vector<chat::MemoryStoreRequest> requests;
    std::exception_ptr error;
};

// Turns the file into store requests without touching the database, and hands failures back in the
// error member instead of throwing. Ids, dates, access counts and related ids are not read: an
// imported memory that becomes a new entry gets its own.
ParsedImport parseImport(const QByteArray &data) {
    ParsedImport out;
    // Bounded depth, and a tree no larger than the file allows (every value is at least a byte
    // of its text), so a hostile file cannot take gigabytes; the requests outlive the tree only.
    std::string why;
    std::optional<json> document;
    try {
        document = text::readJson(std::string_view(data.constData(), std::size_t(data.size())), &why,
                                  {.maxDepth = VectorMemoryService::maxImportDepth, .maxBytes = std::size_t(data.size())});
    } catch (...) {
        out.error = std::current_exception();
        return out;
    }
    if (!document) {
        out.error = std::make_exception_ptr(json::parse_error::create(101, 0, why, nullptr));
        return out;
    }
    // The reader takes only an array or an object at the top.
    if (!document->is_array() && !document->is_object()) {
        out.error = std::make_exception_ptr(json::parse_error::create(101, 0, "expected an array or an object", nullptr));
        return out;
    }
    // An object at the top, or an array holding anything but objects, yields no requests and no
    // error, so the import ends with a count of 0. The whole array is checked first, so a mixed
    // file is not imported in part.
    if (!document->is_array()) return out;
    for (const auto &element : *document)
        if (!element.is_object()) return out;

    for (const auto &element : *document) {
        const auto content = stringMember(element, "content");
        // An element without text has nothing to embed, so it is skipped and the rest of the file
        // goes on.
        if (!content || content->isEmpty()) continue;
        chat::MemoryStoreRequest request;
        request.text = *content;
        // Tags are taken all or not at all: ["work", "home"] is kept, while ["work", 3] leaves the
        // request with the tags it had by default.
        if (auto it = element.find("tags"); it != element.end() && it->is_array()) {
            bool allStrings = true;
            QStringList tags;
            for (const auto &t : *it) {
                if (!t.is_string()) {
                    allStrings = false;
                    break;
                }
                tags << QString::fromStdString(t.get<std::string>());
            }
            if (allStrings) request.tags = tags;
        }
        // The fallback "chat" is also the category that a merge in storeDeduplicated ignores, so
        // an import without a category does not overwrite a more specific one.
        request.category = stringMember(element, "category").value_or(QStringLiteral("chat"));
        request.importance = 0.5;
        // A missing or non-numeric importance, such as the text "0.9", keeps the 0.5 set above.
        if (auto it = element.find("importance"); it != element.end() && it->is_number())
            request.importance = store::SafeNumeric::clampedImportance(float(it->get<double>()));
        request.isPinned = boolMember(element, "isPinned");
        request.isUserCreated = boolMember(element, "isUserCreated");
        request.summary = stringMember(element, "summary");
        request.threadId = stringMember(element, "sourceThreadId");
        request.agentName = stringMember(element, "sourceAgentName");
        out.requests.push_back(std::move(request));
    }
    return out;
}

}  // namespace

// Parses on the pool, then stores the requests one after another through storeDeduplicated, so
// that each is also compared with those stored just before it. Failures are reported in the result
// and not thrown, next to the number stored up to then.
QCoro::Task<MemoryImportResult> VectorMemoryService::importFromData(QByteArray data, QPointer<store::ModelContext> context,
                                                                    std::stop_token stop) {
    MemoryImportResult result;
    // Parsing a file of up to 64 MB takes seconds: on the pool, never the UI thread.
    std::function<ParsedImport()> parse = [data] { return parseImport(data); };
    auto parsing = async::onPool<ParsedImport>(std::move(parse));
    ParsedImport parsed = co_await std::move(parsing);
    if (parsed.error) {
        result.error = parsed.error;
        co_return result;
    }
    for (auto &request : parsed.requests) {
        std::shared_ptr<MemoryEntry> stored;
        try {
            auto storing = storeDeduplicated(std::move(request), context, std::nullopt, stop);
            stored = co_await std::move(storing);
        } catch (...) {
            result.error = std::current_exception();
        }
        // The first failure ends the import. Entries stored before it remain, and the count tells
        // how many there were.
        if (result.error) co_return result;
        // A near duplicate comes back as null and is not counted, while a merge is. One new text,
        // one merged and one duplicate give 2.
        if (stored) ++result.count;
    }
    co_return result;
}

}  // namespace pellix::memory
