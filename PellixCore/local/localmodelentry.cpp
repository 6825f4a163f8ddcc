/*
 * Gives a model entry its derived values, its name checks and its stored JSON form. Display
 * strings and limits are worked out from the id or the category whenever they are asked for, so
 * only the plain fields are saved. The name checks are pure string tests that callers run before a
 * URL or a path is built from an entry. The JSON pair is strict on reading: an entry comes back
 * whole or not at all, and its category passes through the same names that were written.
 */
#include "local/localmodelentry.h"

#include "local/bytecountformat.h"

#include <QRegularExpression>
#include <QStringList>

namespace pellix::local {

using Category = LocalModelEntry::ModelCategory;

// These names go into the stored JSON through toJson() and are matched again by categoryFrom(), so
// changing one makes entries saved under the old name unreadable.
QString LocalModelEntry::rawValue(ModelCategory category) {
    switch (category) {
    case Category::lightweight: return QStringLiteral("Lightweight");
    case Category::balanced: return QStringLiteral("Balanced");
    case Category::powerful: return QStringLiteral("Powerful");
    case Category::coding: return QStringLiteral("Coding");
    case Category::custom: return QStringLiteral("Custom");
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new category is not handled here.
    return {};
}

// Inverts rawValue() by trying each category, so the two cannot drift apart. The match is exact,
// case included: "Balanced" gives balanced, "balanced" gives nothing.
std::optional<Category> LocalModelEntry::categoryFrom(const QString &raw) {
    for (Category c : allCategories())
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

// Kept by hand beside the enum. A category left out here is unknown to categoryFrom(), and
// fromJson() would then reject every stored entry that carries it.
QList<Category> LocalModelEntry::allCategories() {
    return {Category::lightweight, Category::balanced, Category::powerful, Category::coding, Category::custom};
}

QString LocalModelEntry::icon() const {
    switch (category) {
    case Category::lightweight: return QStringLiteral("hare.fill");
    case Category::balanced: return QStringLiteral("scalemass.fill");
    case Category::powerful: return QStringLiteral("bolt.fill");
    case Category::coding: return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case Category::custom: return QStringLiteral("cube.fill");
    }
    return {};
}

QString LocalModelEntry::categoryColor() const {
    switch (category) {
    case Category::lightweight: return QStringLiteral("#34C759");
    case Category::balanced: return QStringLiteral("#007AFF");
    case Category::powerful: return QStringLiteral("#AF52DE");
    case Category::coding: return QStringLiteral("#FF9500");
    case Category::custom: return QStringLiteral("#FF2D55");
    }
    return {};
}

QString LocalModelEntry::formattedSize() const { return ByteCountFormat::file(sizeBytes); }

// Matches on the exact id, so an id that is not listed here gets 0.7, whatever its category.
float LocalModelEntry::recommendedTemperature() const {
    if (id == QLatin1String("deepseek-r1-1.5b") || id == QLatin1String("deepseek-r1-7b")) return 0.6f;
    if (id == QLatin1String("starcoder2-3b")) return 0.5f;
    return 0.7f;
}

// Custom entries leave before the list is looked at. Among the others the four listed ids get 4096
// and the rest 8192.
int LocalModelEntry::maxTokenCount() const {
    if (isCustom) return 8192;
    static const QStringList reduced{QStringLiteral("mistral-nemo-12b"), QStringLiteral("qwen2.5-14b"),
                                     QStringLiteral("deepseek-coder-v2-lite"), QStringLiteral("phi-3-medium")};
    return reduced.contains(id) ? 4096 : 8192;
}

// A row for the exact id wins over the category. "qwen2.5-coder-1.5b" needs 2 GiB (2147483648
// bytes) by its row, while a coding model without a row needs 4 GiB. The result is in bytes, the
// unit that LocalModelManager::smallestDownloadedModel() compares with the machine's memory.
quint64 LocalModelEntry::minRAMBytes() const {
    constexpr quint64 GiB = 1073741824ULL;
    static const std::pair<const char *, quint64> table[] = {
        {"mistral-small-24b", 18 * GiB},   {"gemma-2-27b", 20 * GiB},
        {"qwen2.5-32b", 24 * GiB},         {"deepseek-r1-32b", 24 * GiB},
        {"llama-3.3-70b", 50 * GiB},       {"qwen3-coder-30b-a3b", 20 * GiB},
        {"qwen2.5-coder-1.5b", 2 * GiB},   {"gemma-4-12b-qat", 9 * GiB},
        {"gemma-4-26b-a4b-qat", 18 * GiB}, {"gemma-4-31b-qat", 21 * GiB},
        {"qwen3.6-27b", 20 * GiB},         {"qwen3.8-27b", 21 * GiB},
        {"qwen3.6-35b-a3b", 26 * GiB},     {"nemotron-3.5-lightning-30b-a3b", 29 * GiB},
        {"muse-glimmer-30b", 19 * GiB},    {"north-mini-code-1.0", 23 * GiB},
        {"lfm2.5-230m", 1 * GiB},          {"qwen3.5-0.8b", 1 * GiB},
        {"qwen3.5-2b", 2 * GiB},
    };
    for (const auto &[key, bytes] : table)
        if (id == QLatin1String(key)) return bytes;
    switch (category) {
    case Category::lightweight: return 3 * GiB;
    case Category::powerful: return 6 * GiB;
    case Category::balanced:
    case Category::coding:
    case Category::custom: return 4 * GiB;
    }
    return 4 * GiB;
}

// The pattern allows a single "/", with at least one character on each side. Dots are legal inside
// a half, as in "owner/model-2.5", so ".." needs its own test, or "../model" would pass as owner
// "..".
bool LocalModelEntry::isValidRepository(const QString &repository) {
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9._-]+/[A-Za-z0-9._-]+$"));
    if (!shape.match(repository).hasMatch() || repository.contains(QLatin1String(".."))) return false;
    // Neither half may be "." (a path step of its own).
    const QStringList halves = repository.split(QLatin1Char('/'));
    // Both indexes exist because the pattern has already required the slash. "./model" gets this
    // far and is refused here.
    return halves[0] != QLatin1String(".") && halves[1] != QLatin1String(".");
}

// The looser of the two file name checks: it asks only that the name stays one path component, so
// the extension does not matter. modelFilePath() relies on it for every path it builds.
bool LocalModelEntry::isSafeFileName(const QString &fileName) {
    if (fileName.isEmpty() || fileName.size() > 255 || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return false;
    for (const QChar c : fileName)
        if (c == u'/' || c == u'\0' || c.category() == QChar::Other_Control) return false;
    return true;
}

// Adds the rules for a name that also goes into a download URL. "Model.GGUF" passes, as the ending
// ignores case; ".hidden.gguf" and "a..b.gguf" pass isSafeFileName() but fail here.
bool LocalModelEntry::isValidFileName(const QString &fileName) {
    return isSafeFileName(fileName) && !fileName.contains(QLatin1String("..")) && !fileName.contains(u'\\') &&
           !fileName.startsWith(QLatin1Char('.')) && fileName.size() > 5 &&
           fileName.endsWith(QLatin1String(".gguf"), Qt::CaseInsensitive);
}

nlohmann::json LocalModelEntry::toJson() const {
    nlohmann::json j;
    j["id"] = id.toStdString();
    j["name"] = name.toStdString();
    j["parameterCount"] = parameterCount.toStdString();
    j["quantization"] = quantization.toStdString();
    j["description"] = description.toStdString();
    j["sizeBytes"] = sizeBytes;
    j["ramRequired"] = ramRequired.toStdString();
    j["deviceCompatibility"] = deviceCompatibility.toStdString();
    j["huggingFaceRepo"] = huggingFaceRepo.toStdString();
    j["fileName"] = fileName.toStdString();
    // The key is left out, not written as null, when there is no digest; fromJson() accepts both
    // forms as none.
    if (sha256) j["sha256"] = sha256->toStdString();
    j["category"] = rawValue(category).toStdString();
    j["licence"] = licence.toStdString();
    j["isCustom"] = isCustom;
    return j;
}

// Checks before it converts, since get<>() throws on a wrong type. A caller can therefore pass any
// parsed JSON value and gets nothing for one that does not fit.
std::optional<LocalModelEntry> LocalModelEntry::fromJson(const nlohmann::json &j) {
    if (!j.is_object()) return std::nullopt;
    const auto text = [&](const char *key) -> std::optional<QString> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    LocalModelEntry e;
    // Pairs each required text key with the field it fills. A new text field needs a row here and
    // a line in toJson(); entries stored before it was added would then lack the key and be
    // refused.
    const std::pair<const char *, QString *> texts[] = {
        {"id", &e.id},
        {"name", &e.name},
        {"parameterCount", &e.parameterCount},
        {"quantization", &e.quantization},
        {"description", &e.description},
        {"ramRequired", &e.ramRequired},
        {"deviceCompatibility", &e.deviceCompatibility},
        {"huggingFaceRepo", &e.huggingFaceRepo},
        {"fileName", &e.fileName},
        {"licence", &e.licence},
    };
    for (const auto &[key, field] : texts) {
        const auto value = text(key);
        if (!value) return std::nullopt;
        *field = *value;
    }
    const auto size = j.find("sizeBytes");
    const auto custom = j.find("isCustom");
    const auto category = text("category");
    // The size must be a JSON integer: 4000 is taken, 4000.0 and "4000" are not.
    if (size == j.end() || !size->is_number_integer() || custom == j.end() || !custom->is_boolean() || !category)
        return std::nullopt;
    const auto parsedCategory = categoryFrom(*category);
    if (!parsedCategory) return std::nullopt;
    e.sizeBytes = size->get<qint64>();
    e.isCustom = custom->get<bool>();
    e.category = *parsedCategory;
    // Absent or null means no digest, but a digest of another type rejects the entry, so a damaged
    // value is not mistaken for a model without one.
    if (const auto digest = j.find("sha256"); digest != j.end() && !digest->is_null()) {
        if (!digest->is_string()) return std::nullopt;
        e.sha256 = QString::fromStdString(digest->get<std::string>());
    }
    return e;
}

}  // namespace pellix::local
