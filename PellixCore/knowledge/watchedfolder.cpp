#include "knowledge/watchedfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <sys/statfs.h>

namespace pellix::knowledge {

namespace {

constexpr char bookmarkMagic[4] = {'P', 'X', 'B', '1'};
constexpr qsizetype bookmarkHeader = 4 + 8 + 8;

quint64 fsidOf(const struct statfs &info) {
    quint64 out = 0;
    static_assert(sizeof(info.f_fsid) == sizeof(out));
    std::memcpy(&out, &info.f_fsid, sizeof(out));
    return out;
}

}  // namespace

const QStringList &WatchedFolder::defaultExclusions() {
    static const QStringList patterns{QStringLiteral("node_modules/**"), QStringLiteral(".git/**"),
                                      QStringLiteral("*.log"),           QStringLiteral("DerivedData/**"),
                                      QStringLiteral(".build/**"),       QStringLiteral("Pods/**")};
    return patterns;
}

bool WatchedFolder::sameBesideScanTimes(const WatchedFolder &other) const {
    WatchedFolder stamped = other;
    stamped.lastScanStartedAt = lastScanStartedAt;
    stamped.lastScanFinishedAt = lastScanFinishedAt;
    return stamped == *this;
}

QString WatchedFolder::folderName() const {
    QString path = displayPath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    if (path == QLatin1String("/")) return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

qint64 WatchedFolder::indexedChunkCount() const {
    qint64 total = 0;
    for (const IndexedFileState &state : files) total += state.chunkCount;
    return total;
}

bool WatchedFolder::isExcluded(const QString &relativePath) const {
    return ExclusionMatcher(exclusionPatterns).matches(relativePath);
}

QString ExclusionMatcher::expressionFor(const QString &pattern) {
    // User-perceived characters, so a combining mark stays with its letter.
    std::vector<QString> chars;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, pattern);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start) chars.push_back(pattern.mid(start, end - start));
        start = end;
    }
    QString out = QStringLiteral("^");
    for (size_t i = 0; i < chars.size(); ++i) {
        const QString &c = chars[i];
        if (c == u"*" && i + 1 < chars.size() && chars[i + 1] == u"*") {
            out += QStringLiteral(".*");
            ++i;
            if (i + 1 < chars.size() && chars[i + 1] == u"/") {
                ++i;
                out += QStringLiteral("/?");
            }
        } else if (c == u"*") {
            out += QStringLiteral("[^/]*");
        } else if (c == u"?") {
            out += QStringLiteral("[^/]");
        } else {
            out += QRegularExpression::escape(c);
        }
    }
    // \z, not $: "$" would also match before a final line break in a name.
    out += QStringLiteral("\\z");
    return out;
}

namespace {
// The literal ASCII text before the first wildcard, or after the last one (all of it without any).
QString literalEdge(const QString &pattern, bool front) {
    const qsizetype first = [&] {
        for (qsizetype i = 0; i < pattern.size(); ++i)
            if (pattern[i] == u'*' || pattern[i] == u'?') return i;
        return pattern.size();
    }();
    qsizetype last = -1;
    for (qsizetype i = pattern.size() - 1; i >= 0; --i)
        if (pattern[i] == u'*' || pattern[i] == u'?') {
            last = i;
            break;
        }
    QString edge = front ? pattern.left(first) : pattern.mid(last + 1);
    if (!front && last < 0) edge.clear();  // no wildcard: the prefix already holds it all
    return edge;
}
}  // namespace

ExclusionMatcher::ExclusionMatcher(const QStringList &patterns) {
    for (const QString &pattern : patterns) {
        if (pattern.isEmpty()) continue;
        const bool ascii = std::all_of(pattern.begin(), pattern.end(), [](QChar c) { return c.unicode() < 0x80; });
        m_patterns.push_back({QRegularExpression(expressionFor(pattern), QRegularExpression::CaseInsensitiveOption |
                                                                             QRegularExpression::DotMatchesEverythingOption),
                              pattern.contains(QLatin1Char('/')), ascii ? literalEdge(pattern, true) : QString(),
                              ascii ? literalEdge(pattern, false) : QString()});
    }
}

bool ExclusionMatcher::matches(const QString &relativePath) const {
    if (m_patterns.empty()) return false;
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? relativePath : relativePath.mid(slash + 1);
    // Only over ASCII do the quick test and the expression agree on letter case for certain.
    const bool ascii = std::all_of(relativePath.begin(), relativePath.end(), [](QChar c) { return c.unicode() < 0x80; });
    for (const Compiled &p : m_patterns) {
        const QString &target = p.wholePath ? relativePath : name;
        if (ascii && (!target.startsWith(p.prefix, Qt::CaseInsensitive) || !target.endsWith(p.suffix, Qt::CaseInsensitive)))
            continue;
        if (p.expression.match(target).hasMatch()) return true;
    }
    return false;
}

std::optional<QByteArray> WatchedFolder::makeBookmark(const QString &folderPath, QString *error) {
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folderPath));
    struct stat info {};
    struct statfs fs {};
    if (::stat(path.constData(), &info) != 0 || ::statfs(path.constData(), &fs) != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode)) {
        if (error) *error = QStringLiteral("The item is not a folder.");
        return std::nullopt;
    }
    QByteArray out(bookmarkMagic, 4);
    char number[8];
    qToLittleEndian<quint64>(fsidOf(fs), number);
    out.append(number, 8);
    qToLittleEndian<quint64>(quint64(info.st_ino), number);
    out.append(number, 8);
    out.append(path);
    return out;
}

std::optional<QString> WatchedFolder::resolveURL() const {
    if (bookmark.size() <= bookmarkHeader || !bookmark.startsWith(QByteArray(bookmarkMagic, 4))) return std::nullopt;
    const quint64 fsid = qFromLittleEndian<quint64>(bookmark.constData() + 4);
    const QByteArray path = bookmark.mid(bookmarkHeader);
    if (path.contains('\0')) return std::nullopt;
    struct stat info {};
    struct statfs fs {};
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    if (::statfs(path.constData(), &fs) != 0 || fsidOf(fs) != fsid) return std::nullopt;
    return QFile::decodeName(path);
}

bool isCanonicalUUID(const QString &text) {
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    return uuid.match(text).hasMatch();
}

bool isCleanRelativePath(const QString &path) {
    if (path.isEmpty() || path.contains(QChar(0))) return false;
    for (const QStringView part : QStringView(path).split(u'/'))
        if (part.isEmpty() || part == u"." || part == u"..") return false;
    return true;
}

}  // namespace pellix::knowledge
