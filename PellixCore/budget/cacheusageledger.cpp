#include "budget/cacheusageledger.h"

#include "budget/budgetcopy.h"
#include "budget/budgetlogging.h"
#include "platform/paths.h"
#include "text/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace pellix::budget {

CacheUsageLedger::CacheUsageLedger(std::optional<QString> filePath, int capacity)
    : m_fileURL(std::move(filePath)), m_capacity(std::max(capacity, minimumCapacity)) {}

std::shared_ptr<CacheUsageLedger> CacheUsageLedger::makeDefault() {
    return std::make_shared<CacheUsageLedger>(defaultFileURL(), sharedCapacity);
}

std::optional<QString> CacheUsageLedger::defaultFileURL() {
    const QString support = platform::DataFolders::applicationSupport();
    if (support.isEmpty() || !QFileInfo(support).isDir()) return std::nullopt;
    return QDir(support).filePath(folderName + QLatin1Char('/') + fileName);
}

void CacheUsageLedger::loadLocked() const {
    if (m_loaded) return;
    m_loaded = true;  // tried once per instance, whatever happens
    if (!m_fileURL) return;
    QFile file(*m_fileURL);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray data = file.readAll();
    const nlohmann::json json = text::parseJson(data).value_or(nullptr);
    if (!json.is_object()) return;
    // All or nothing: one bad entry makes the whole file unreadable.
    QHash<QString, Entry> decoded;
    for (auto it = json.begin(); it != json.end(); ++it) {
        const nlohmann::json &value = it.value();
        if (!value.is_object()) return;
        const auto u = value.find("u");
        const auto at = value.find("at");
        if (u == value.end() || at == value.end() || !at->is_number()) return;
        const auto usage = llm::CacheUsage::fromJson(*u);
        const double seconds = at->get<double>();
        if (!usage || !std::isfinite(seconds) || std::abs(seconds) > 1e14) return;
        decoded.insert(QString::fromStdString(it.key()),
                       Entry{*usage, referenceDateMs + qint64(std::llround(seconds * 1000.0))});
    }
    m_entries = std::move(decoded);
}

void CacheUsageLedger::trimLocked() {
    const qsizetype count = m_entries.size();
    if (count <= m_capacity) return;
    const qsizetype remove = count - qsizetype(m_capacity) * 9 / 10;
    std::vector<std::pair<qint64, QString>> byTime;
    byTime.reserve(size_t(count));
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) byTime.emplace_back(it->atMs, it.key());
    std::nth_element(byTime.begin(), byTime.begin() + (remove - 1), byTime.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (qsizetype i = 0; i < remove; ++i) m_entries.remove(byTime[size_t(i)].second);
}

namespace {

void appendNumber(QByteArray &out, auto value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

void appendKey(QByteArray &out, const QString &key) {
    const QByteArray utf8 = key.toUtf8();
    const bool plain = std::all_of(utf8.cbegin(), utf8.cend(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        out.append('"').append(utf8).append('"');
    } else {
        out.append(QByteArray::fromStdString(nlohmann::json(utf8.toStdString()).dump()));
    }
}

}  // namespace

// Written by hand: the whole ledger is rewritten on every record, so this has to be quick.
QByteArray CacheUsageLedger::encodeLocked() const {
    QByteArray out;
    out.reserve(m_entries.size() * 96 + 2);
    out.append('{');
    bool first = true;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (!first) out.append(',');
        first = false;
        appendKey(out, it.key());
        out.append(R"(:{"u":{"read":)");
        appendNumber(out, it->u.read());
        out.append(R"(,"write":)");
        appendNumber(out, it->u.write());
        out.append(R"(,"write1h":)");
        appendNumber(out, it->u.write1h());
        out.append(R"(},"at":)");
        appendNumber(out, double(it->atMs - referenceDateMs) / 1000.0);
        out.append('}');
    }
    out.append('}');
    return out;
}

void CacheUsageLedger::saveLocked() const {
    if (!m_fileURL) return;
    if (const auto written = platform::DataFolders::writePrivateFile(*m_fileURL, encodeLocked()); !written)
        qCWarning(lcBudget).noquote() << copy::ledgerSaveFailed + written.error();
}

void CacheUsageLedger::record(const llm::CacheUsage &usage, const QString &messageId, qint64 atMs) {
    if (usage.read() == 0 && usage.write() == 0) return;
    std::lock_guard guard(m_lock);
    loadLocked();
    m_entries.insert(messageId, Entry{usage, atMs});
    ++m_revision;
    trimLocked();
    saveLocked();
}

llm::CacheUsage CacheUsageLedger::usage(const QString &messageId) const {
    std::lock_guard guard(m_lock);
    loadLocked();
    const auto it = m_entries.constFind(messageId);
    return it == m_entries.constEnd() ? llm::CacheUsage::none() : it->u;
}

QHash<QString, llm::CacheUsage> CacheUsageLedger::snapshot() const {
    std::lock_guard guard(m_lock);
    loadLocked();
    QHash<QString, llm::CacheUsage> out;
    out.reserve(m_entries.size());
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) out.insert(it.key(), it->u);
    return out;
}

void CacheUsageLedger::removeAll() {
    std::lock_guard guard(m_lock);
    m_entries.clear();
    ++m_revision;
    m_loaded = true;
    if (m_fileURL) QFile::remove(*m_fileURL);
}

int CacheUsageLedger::count() const {
    std::lock_guard guard(m_lock);
    loadLocked();
    return int(m_entries.size());
}

}  // namespace pellix::budget
