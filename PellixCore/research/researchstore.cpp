/*
 * Keeps research reports as JSON files in one folder and reads them back. Saving, loading and
 * removing build a path from the id only after isReportId has accepted it, and readFile applies
 * the same test to the id found inside a file. A file that cannot be read or decoded comes back as
 * an empty optional, which loadAll leaves out of its list; save is the one operation that returns
 * a reason.
 */
#include "research/researchstore.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace pellix::research {

// An empty path counts as no store file. "/data/app.store" gives "/data/research".
QString ResearchStore::defaultDirectory(const std::optional<QString> &storeFile) {
    if (storeFile && !storeFile->isEmpty()) return QFileInfo(*storeFile).absolutePath() + QStringLiteral("/research");
    return platform::DataFolders::applicationSupport() + QStringLiteral("/research");
}

// Accepts the plain 8-4-4-4-12 form with hexadecimal digits of either case. The form with braces
// has 38 characters and is refused, as is anything with a slash or a dot.
bool ResearchStore::isReportId(const QString &id) {
    if (id.size() != 36) return false;
    for (qsizetype i = 0; i < id.size(); ++i) {
        const QChar c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

QString ResearchStore::filePath(const QString &id) const { return m_directory + u'/' + id + QStringLiteral(".json"); }

std::expected<void, QString> ResearchStore::save(const ResearchReport &report) const {
    if (!isReportId(report.id)) return std::unexpected(QStringLiteral("The report id is not a UUID."));
    const std::string bytes = encodeReport(report);
    return platform::DataFolders::writePrivateFile(filePath(report.id), QByteArray::fromStdString(bytes));
}

std::optional<ResearchReport> ResearchStore::readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    if (file.size() > maxFileBytes) return std::nullopt;
    // Asks for one byte more than allowed, so a file that has grown since the size check shows
    // itself by the extra byte and is refused instead of being decoded cut short.
    const QByteArray bytes = file.read(maxFileBytes + 1);
    if (bytes.size() > maxFileBytes) return std::nullopt;
    auto report = decodeReport(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!report || !isReportId(report->id)) return std::nullopt;
    return *report;
}

std::optional<ResearchReport> ResearchStore::load(const QString &id) const {
    if (!isReportId(id)) return std::nullopt;
    return readFile(filePath(id));
}

void ResearchStore::remove(const QString &id) const {
    if (!isReportId(id)) return;
    QFile::remove(filePath(id));
}

QList<ResearchReport> ResearchStore::loadAll() const {
    const QDir dir(m_directory);
    QList<ResearchReport> out;
    if (!dir.exists()) return out;
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (entry.suffix() != u"json" || !entry.fileName().endsWith(QStringLiteral(".json"))) continue;
        if (auto report = readFile(entry.filePath())) out.append(std::move(*report));
    }
    // Reports with equal times keep the order in which the folder listed them.
    std::stable_sort(out.begin(), out.end(),
                     [](const ResearchReport &a, const ResearchReport &b) { return a.createdAt > b.createdAt; });
    return out;
}

}  // namespace pellix::research
