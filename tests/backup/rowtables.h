/*
 * Lets a test loop over the backup tables without knowing their concrete types, by pairing an
 * entity name with type-erased functions that make a record, write its row and read a row back.
 * table() builds one entry from typed lambdas, and rowTables() keeps the finished list for the
 * life of the process. A test takes a blank record from make, sets it through fillEveryProperty,
 * which walks the entity's own field list, and passes it to write and then to read. rowKeyOf
 * covers the case where a property's name and its row key differ.
 */
#pragma once

// The fourteen entities with their writers and decoders, for tests that go over every table,
// and records with every stored property set (or every optional absent) from the entity's own
// description, so a new column is covered without a change here.
#include "backup/rowdecoders.h"
#include "backup/tablerows.h"
#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/generatedimagerecord.h"
#include "store/knowledgebase.h"
#include "store/knowledgechunk.h"
#include "store/mcpserverconfig.h"
#include "store/memoryentry.h"
#include "store/persona.h"
#include "store/savedprompt.h"
#include "store/standingagent.h"

#include <functional>
#include <memory>
#include <vector>

namespace pellix::backup::test {

using store::PersistentModel;

// The functions of one entry belong together: write must get a record of the type that make of the
// same entry returns, because the cast behind write is not checked. notRestored holds property
// names, which the round-trip test also erases as row keys, so a property that rowKeyOf renames
// would need a mapping there first.
struct RowTable {
    QString entity;
    std::function<std::shared_ptr<PersistentModel>()> make;
    std::function<text::Json(const PersistentModel &)> write;
    // The restore's way back: a decoder, or for threads construction from id, title and
    // createdAt and then applyBackupRow.
    std::function<std::shared_ptr<PersistentModel>(const text::Json &)> read;
    // Keys a row needs beside "id" before its decoder takes it.
    std::vector<const char *> requiredKeys;
    // Properties a restore does not give back although the row carries them.
    QStringList notRestored;
};

// The downcast is unchecked and gives undefined behaviour if the record is not an E. It holds here
// because table() uses one E for both make and write.
template <class E>
const E &as(const PersistentModel &m) {
    return static_cast<const E &>(m);
}

// E has to be spelled out by the caller since no parameter names it, while F is deduced so that a
// lambda taking a const E & can be passed directly. The last two arguments stay empty for most
// entities.
template <class E, class F>
RowTable table(QString entity, F write, std::function<std::shared_ptr<PersistentModel>(const text::Json &)> read,
               std::vector<const char *> required = {}, QStringList notRestored = {}) {
    // The entry is type-erased here: make converts the typed pointer to the base with shared
    // ownership, and write casts back to E before it calls the typed writer.
    return {std::move(entity), [] { return std::shared_ptr<PersistentModel>(E::make()); },
            [write](const PersistentModel &m) { return write(as<E>(m)); }, std::move(read), std::move(required),
            std::move(notRestored)};
}

// The list is built at the first call and then shared, so the returned reference stays valid and
// callers must treat the entries as read-only.
inline const std::vector<RowTable> &rowTables() {
    using namespace store;
    // Some writers need fixed arguments. A message's thread id is not taken from the record, so
    // "T-1" is passed in; the server row gets an empty list of secrets; the image row is asked for
    // its bytes with true, without which imageData would have no key in the row.
    static const std::vector<RowTable> tables = {
        table<ChatThread>(QStringLiteral("ChatThread"), [](const ChatThread &t) { return backupRow(t); },
                          [](const text::Json &row) -> std::shared_ptr<PersistentModel> {
                              // A thread has no decoder that returns a finished record, so these
                              // three values are set by hand before the rest of the row is applied
                              // to the existing thread.
                              auto t = ChatThread::make();
                              t->setId(QString::fromStdString(row.value("id", std::string())));
                              t->setTitle(QString::fromStdString(row.value("title", std::string())));
                              // Rows hold milliseconds and the store microseconds, hence the
                              // factor: 1'735'000'000'123 in the row becomes
                              // 1'735'000'000'123'000. A row without the key gives the epoch.
                              t->setCreatedAt(fromMicroseconds(row.value("createdAt", qint64(0)) * 1000));
                              applyBackupRow(*t, row);
                              return t;
                          }),
        table<ChatMessage>(QStringLiteral("ChatMessage"),
                           [](const ChatMessage &m) { return backupRow(m, QStringLiteral("T-1")); },
                           [](const text::Json &r) { return messageFromBackupRow(r); }),
        table<AgentProfile>(QStringLiteral("AgentProfile"), [](const AgentProfile &a) { return backupRow(a); },
                            [](const text::Json &r) { return agentFromBackupRow(r); }),
        table<CustomProvider>(QStringLiteral("CustomProvider"), [](const CustomProvider &p) { return backupRow(p); },
                              [](const text::Json &r) { return customProviderFromBackupRow(r); }),
        table<MCPServerConfig>(QStringLiteral("MCPServerConfig"),
                               [](const MCPServerConfig &s) { return backupRow(s, QStringList()); },
                               [](const text::Json &r) { return mcpServerFromBackupRow(r); }),
        table<MemoryEntry>(QStringLiteral("MemoryEntry"), [](const MemoryEntry &m) { return backupRow(m); },
                           [](const text::Json &r) { return memoryFromBackupRow(r); }, {},
                           {QStringLiteral("embeddingProvider")}),
        table<KnowledgeBase>(QStringLiteral("KnowledgeBase"), [](const KnowledgeBase &b) { return backupRow(b); },
                             [](const text::Json &r) { return knowledgeBaseFromBackupRow(r); }),
        table<KnowledgeChunk>(QStringLiteral("KnowledgeChunk"), [](const KnowledgeChunk &c) { return backupRow(c); },
                              [](const text::Json &r) { return chunkFromBackupRow(r); }, {"knowledgeBaseId"}),
        table<Persona>(QStringLiteral("Persona"), [](const Persona &p) { return backupRow(p); },
                       [](const text::Json &r) { return personaFromBackupRow(r); }),
        table<SavedPrompt>(QStringLiteral("SavedPrompt"), [](const SavedPrompt &p) { return backupRow(p); },
                           [](const text::Json &r) { return promptFromBackupRow(r); }),
        table<StandingAgent>(QStringLiteral("StandingAgent"), [](const StandingAgent &a) { return backupRow(a); },
                             [](const text::Json &r) { return standingAgentFromBackupRow(r); }),
        table<AutonomousAgentRun>(QStringLiteral("AutonomousAgentRun"),
                                  [](const AutonomousAgentRun &r) { return backupRow(r); },
                                  [](const text::Json &r) { return runFromBackupRow(r); }),
        table<AutonomousAgentStep>(QStringLiteral("AutonomousAgentStep"),
                                   [](const AutonomousAgentStep &s) { return backupRow(s); },
                                   [](const text::Json &r) { return stepFromBackupRow(r); }, {"runId"}),
        table<GeneratedImageRecord>(QStringLiteral("GeneratedImageRecord"),
                                    [](const GeneratedImageRecord &i) { return backupRow(i, true); },
                                    [](const text::Json &r) { return imageFromBackupRow(r); }),
    };
    return tables;
}

// Where a property's value travels under another key.
inline QString rowKeyOf(const QString &entity, const QString &property) {
    // Both names must match: imageData of GeneratedImageRecord gives "pngBase64", while a property
    // of the same name on another entity keeps its own name.
    if (entity == QLatin1String("GeneratedImageRecord") && property == QLatin1String("imageData"))
        return QStringLiteral("pngBase64");
    return property;
}

// Sets every stored property but relationships: texts "<name>-<variant>", numbers and dates
// distinct per property (dates on whole milliseconds), flags to `flags`; with optionalsAbsent
// every optional property holds nothing.
inline void fillEveryProperty(PersistentModel &m, bool optionalsAbsent, bool flags) {
    using store::FieldKind;
    // The position in this list is also the index that setRawValue takes, so the loop must count
    // over the unfiltered list.
    const auto &fields = m.entity().fields;
    for (int i = 0; i < int(fields.size()); ++i) {
        const auto &f = fields[size_t(i)];
        // Putting the property's name in the text makes two swapped columns show up as unequal
        // values.
        const QString text = f.name + (flags ? QStringLiteral("-a") : QStringLiteral("-b"));
        // Field 0 gets 7 or -3 and field 4 gets 11 or -7, so the second variant also covers
        // negative numbers.
        const qint64 number = flags ? 7 + i : -3 - i;
        // The step is 1001 milliseconds, so neighbouring dates differ in both seconds and
        // milliseconds. The second variant starts one day before 1970 to cover negative times;
        // field 2 there lies at -86'400'000'000 + 2'002'000 microseconds. Anything finer than a
        // millisecond would be lost in the row and break the comparison.
        const qint64 micros = (flags ? 1'735'000'000'000'000 : -86'400'000'000) + qint64(i) * 1'001'000;
        // A new optional kind has to be added here as well as to the switch, or it would be given
        // a value even when optionals are to be absent.
        const bool optional = f.kind == FieldKind::OptString || f.kind == FieldKind::OptInt ||
                              f.kind == FieldKind::OptBool || f.kind == FieldKind::OptDateTime ||
                              f.kind == FieldKind::OptData || f.kind == FieldKind::OptStringList;
        if (optional && optionalsAbsent) {
            // A default-constructed StoreValue stands for no value, which differs from an empty
            // text or an empty list.
            m.setRawValue(i, store::StoreValue{});
            continue;
        }
        // There is no default case: a kind that is not named here keeps whatever make() gave the
        // record.
        switch (f.kind) {
        case FieldKind::String:
        case FieldKind::OptString: m.setRawValue(i, text); break;
        case FieldKind::Int:
        case FieldKind::OptInt: m.setRawValue(i, number); break;
        case FieldKind::Bool:
        case FieldKind::OptBool: m.setRawValue(i, qint64(flags ? 1 : 0)); break;
        // A quarter is exact in binary, so the value can be compared for equality after the trip
        // through JSON.
        case FieldKind::Double: m.setRawValue(i, double(number) + 0.25); break;
        // The sum is formed in single precision and only then widened, so the stored double is one
        // that a float can hold and it survives a decoder that narrows it.
        case FieldKind::Float: m.setRawValue(i, double(0.3f + float(i))); break;
        case FieldKind::DateTime:
        case FieldKind::OptDateTime: m.setRawValue(i, micros); break;
        // The leading byte 0x89 is not valid UTF-8 on its own, so these bytes would not survive
        // being carried as plain text.
        case FieldKind::OptData: m.setRawValue(i, QByteArray("\x89PNG\r\n\x1a\n-") + text.toUtf8()); break;
        case FieldKind::StringList:
        case FieldKind::OptStringList:
            // Lists and maps are set in the store's encoded form, because setRawValue works below
            // the typed setters. An optional list gets here with flags off only if optionals are
            // not absent, and is then held but empty.
            m.setRawValue(i, store::StoreCodec<QStringList>::encode(
                                 flags ? QStringList{text, QStringLiteral("x/y")} : QStringList{}));
            break;
        case FieldKind::StringMap:
            m.setRawValue(i, store::StoreCodec<QMap<QString, QString>>::encode({{QStringLiteral("TOKEN"), text}}));
            break;
        case FieldKind::FloatList:
            m.setRawValue(i, store::StoreCodec<std::vector<float>>::encode({0.5f, -1.25f}));
            break;
        // Relationships keep their initial state, so a filled record is not tied to any other
        // record.
        case FieldKind::ToOne: break;
        }
    }
}

}  // namespace pellix::backup::test
