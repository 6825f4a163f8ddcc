#pragma once

#include "sync/synctypes.h"
#include "text/json.h"
#include "text/syncjson.h"

#include <QString>

#include <optional>
#include <set>
#include <string>

namespace pellix::syncstore {

using SyncRow = text::SyncJSON::Object;

// One local entity as the gateway hands it to the engine: its record plaintext (the synced
// members of its backup row) and what describes it.
struct SyncLocalRow {
    QString entityId;
    SyncRow row;
    QString label;
    std::optional<QString> parentEntityId;
    bool isDefault = false;
    std::optional<QString> compactionJSON;

    bool operator==(const SyncLocalRow &) const = default;

    using KeySet = std::set<std::string>;
    static const KeySet &syncedKeys(sync::SyncType type);
    static const KeySet &treeWireKeys();
    static const KeySet &appleFieldKeys();
    static const KeySet &appleFieldAndCompactionKeys();

    // The converted members of a backup row whose keys are in keys; a value that does not
    // convert drops its member.
    static SyncRow syncedFields(const text::Json &backupRow, const KeySet &keys);
    static std::optional<text::SyncJSON> syncValue(const text::Json &value);
    // A 32-bit float read from its shortest decimal text, so 0.7 stays 0.7.
    static text::SyncJSON floatValue(float f);
    // "key" for a setting, "id" otherwise, when a non-empty string.
    static std::optional<QString> entityIdIn(const SyncRow &row, sync::SyncType type);
};

// Typed reads of a record's members; a member of another kind reads as absent.
namespace SyncRowRead {
std::optional<QString> string(const char *key, const SyncRow &row);
std::optional<bool> boolean(const char *key, const SyncRow &row);
std::optional<double> number(const char *key, const SyncRow &row);
std::optional<qint64> integer(const char *key, const SyncRow &row);
std::optional<QStringList> stringArray(const char *key, const SyncRow &row);  // only when every element is a string
// Milliseconds since 1970 of magnitude at most 8.64e15.
std::optional<qint64> dateMillis(const char *key, const SyncRow &row);
}  // namespace SyncRowRead

}  // namespace pellix::syncstore
