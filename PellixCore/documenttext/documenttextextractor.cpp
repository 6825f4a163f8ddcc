/*
 * Turns a file or a byte array into cleaned text, or into an outcome that says why there is none.
 * The path overload of extract() reads the file within a size bound and passes the bytes to the
 * other overload, which picks a reader by the name's extension; RTFD takes its own way because it
 * is a folder. The content is not examined to choose the format. A budget carries a stop token and
 * a deadline, checked before a supported format is read and handed on to several of the readers.
 * Plain text ends in finish(), which normalises the whitespace.
 */
#include "documenttext/documenttextextractor.h"

#include "readers.h"

#include "platform/regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <variant>

namespace pellix::documenttext {

using detail::Outcome;

namespace {
QSet<QString> setOf(std::initializer_list<const char *> names) {
    QSet<QString> out;
    for (const char *n : names) out.insert(QString::fromLatin1(n));
    return out;
}

// suffix() takes what follows the last dot, so "notes.tar.GZ" gives "gz". The sets and comparisons
// below hold lower-case names and rely on this.
QString extensionOf(const QString &path) { return QFileInfo(path).suffix().toLower(); }

const QString couldNotRead = QStringLiteral("Could not read the file.");
const QString notDecodable = QStringLiteral("Not a text encoding this app can decode.");

QString tooLarge() {
    return QStringLiteral("Larger than %1 MB.").arg(DocumentTextExtractor::maxFileBytes / (1024 * 1024));
}

// The whole file, or the outcome that says why not. Reads one byte past the bound so a file
// that grew after its size was looked at is still refused.
std::variant<QByteArray, Outcome> readBounded(const QString &path, const QString &failure) {
    // A pipe or a device at the name would hold the reader for good: only a regular file is read.
    struct stat info {};
    // The checks and the read go through this one descriptor, so replacing the file at the path in
    // between does not change what is read. DontCloseHandle leaves closing it to fd, not to QFile.
    const platform::FileDescriptor fd = platform::openRegularFileForReading(path, platform::LastLink::follow, info);
    QFile file;
    if (!fd.isOpen() || !file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Outcome::unreadable(failure);
    // A first test that spares reading a file already known to be too large; the length test after
    // the read is the one that binds.
    if (file.size() > DocumentTextExtractor::maxFileBytes) return Outcome::unreadable(tooLarge());
    QByteArray bytes = file.read(DocumentTextExtractor::maxFileBytes + 1);
    // A failed read can return an empty array just as an empty file does; only the error state
    // tells them apart.
    if (file.error() != QFileDevice::NoError) return Outcome::unreadable(failure);
    if (bytes.size() > DocumentTextExtractor::maxFileBytes) return Outcome::unreadable(tooLarge());
    return bytes;
}


// Tries strict knowledge before guesswork: UTF-8, then a byte order mark, then detection. The
// bytes FF and FE do not occur in valid UTF-8, so trying that first does not take files away from
// the UTF-16 branch. A file with the mark that fails to decode is refused and does not go on to
// detection.
Outcome readTextLike(const QByteArray &bytes) {
    if (auto text = detail::decodedUTF8(bytes)) return DocumentTextExtractor::finish(*text);
    // A UTF-16 byte order mark names the encoding; uchardet does not report it.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        if (auto text = detail::decoded(bytes, "UTF-16")) return DocumentTextExtractor::finish(*text);
        return Outcome::unreadable(notDecodable);
    }
    if (auto text = detail::decodedAsDetected(bytes)) return DocumentTextExtractor::finish(*text);
    return Outcome::unreadable(notDecodable);
}

Outcome readRichTextFile(const QString &path, const QString &ext, const DocumentTextExtractor::Budget &budget) {
    QString file = path;
    // An RTFD package is a folder; its text is the RTF file inside.
    if (ext == QLatin1String("rtfd")) {
        if (!QFileInfo(path).isDir())
            return Outcome::unreadable(QStringLiteral("Rich text could not be parsed: the package is not a folder."));
        file = QDir(path).filePath(QStringLiteral("TXT.rtf"));
    }
    // The size bound applies to the RTF file alone; other files in the package are not opened or
    // counted.
    auto read = readBounded(file, QStringLiteral("Rich text could not be parsed: the file could not be read."));
    if (auto *outcome = std::get_if<Outcome>(&read)) return *outcome;
    return detail::readRichText(std::get<QByteArray>(read), budget);
}
}  // namespace

// The time starts running at this call, not when reading begins, so a budget made early or shared
// by several documents is partly used up. The steady clock keeps the deadline unaffected by
// changes to the system time.
DocumentTextExtractor::Budget DocumentTextExtractor::Budget::standard(std::stop_token stop) {
    Budget budget;
    budget.stop = std::move(stop);
    budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
    return budget;
}

// Meant for a budget that is already spent: without a stop request it reports the time limit and
// does not check the deadline itself. When both apply, the stop is named.
QString DocumentTextExtractor::Budget::spentReason() const {
    if (stop.stop_requested()) return QStringLiteral("Reading the document was stopped.");
    return QStringLiteral("Reading the document took longer than %1 seconds.").arg(maxSeconds);
}

// The set is built at the first call and then shared; C++ makes that initialisation safe across
// threads. It also lists html and htm, which supports() relies on although extract() sends them to
// a reader of their own.
const QSet<QString> &DocumentTextExtractor::textLikeExtensions() {
    static const QSet<QString> set = setOf({"txt", "md",   "markdown", "text", "csv",   "tsv",  "json", "yaml", "yml",
                                            "toml", "xml", "log",      "swift", "py",   "js",   "ts",   "tsx",  "jsx",
                                            "rb",  "go",   "rs",       "java", "kt",    "c",    "h",    "cpp",  "hpp",
                                            "m",   "mm",   "cs",       "php",  "sh",    "zsh",  "bash", "sql",  "html",
                                            "htm", "css",  "scss",     "tex",  "org",   "rst"});
    return set;
}

const QSet<QString> &DocumentTextExtractor::richTextExtensions() {
    static const QSet<QString> set = setOf({"rtf", "rtfd"});
    return set;
}

const QSet<QString> &DocumentTextExtractor::officeExtensions() {
    static const QSet<QString> set = setOf({"docx"});
    return set;
}

const QSet<QString> &DocumentTextExtractor::iWorkExtensions() {
    static const QSet<QString> set = setOf({"pages", "numbers", "key"});
    return set;
}

// The iWork formats are left out on purpose of this test: extract() knows them only to give a more
// helpful refusal.
bool DocumentTextExtractor::supports(const QString &path) {
    const QString ext = extensionOf(path);
    return ext == QLatin1String("pdf") || ext == QLatin1String("eml") || textLikeExtensions().contains(ext) ||
           richTextExtensions().contains(ext) || officeExtensions().contains(ext);
}

namespace {
// The sentence for a file of a handled format that could not be read.
QString readFailureFor(const QString &ext) {
    if (ext == QLatin1String("pdf")) return QStringLiteral("PDF could not be opened.");
    if (ext == QLatin1String("eml")) return QStringLiteral("Could not read the message.");
    if (ext == QLatin1String("docx")) return detail::wordOpenFailure(QStringLiteral("the file could not be read."));
    if (ext == QLatin1String("rtf")) return QStringLiteral("Rich text could not be parsed: the file could not be read.");
    return couldNotRead;
}
}  // namespace

// RTFD has to branch off before the general read, since supports() accepts it but readBounded()
// takes regular files only.
DocumentTextExtractor::Outcome DocumentTextExtractor::extract(const QString &path, const Budget &budget) {
    const QString ext = extensionOf(path);
    if (ext == QLatin1String("rtfd")) return readRichTextFile(path, ext, budget);
    // An unsupported name goes on with empty bytes: the other overload chooses the refusal from
    // the name, so the file is neither opened nor read.
    if (!supports(path)) return extract(path, QByteArray(), budget);
    auto read = readBounded(path, readFailureFor(ext));
    if (auto *outcome = std::get_if<Outcome>(&read)) return *outcome;
    return extract(path, std::get<QByteArray>(read), budget);
}

DocumentTextExtractor::Outcome DocumentTextExtractor::extract(const QString &name, const QByteArray &bytes,
                                                              const Budget &budget) {
    const QString ext = extensionOf(name);
    if (bytes.size() > maxFileBytes) return Outcome::unreadable(tooLarge());
    // Only supported names are tested against the budget, so an unsupported one still gets its own
    // reason after the time has run out.
    if (supports(name) && budget.spent()) return Outcome::unreadable(budget.spentReason());
    if (ext == QLatin1String("pdf")) return detail::readPDF(bytes, budget);
    if (ext == QLatin1String("eml")) return detail::readEmail(bytes, budget);
    if (ext == QLatin1String("docx")) return detail::readWord(bytes);
    // Must come before the test for text-like extensions, which contain html and htm too and would
    // return the markup as plain text.
    if (ext == QLatin1String("html") || ext == QLatin1String("htm")) return detail::readHTML(bytes, budget);
    if (ext == QLatin1String("rtf")) return detail::readRichText(bytes, budget);
    // Bytes cannot stand for a package folder, so RTFD is refused here; the path overload handles
    // it before reaching this point.
    if (ext == QLatin1String("rtfd"))
        return Outcome::unreadable(QStringLiteral("Rich text could not be parsed: the package is not a folder."));
    if (iWorkExtensions().contains(ext))
        return Outcome::unsupported(QStringLiteral("Pages, Numbers and Keynote documents have no public "
                                                   "text-extraction API. Export to PDF to make it searchable."));
    if (textLikeExtensions().contains(ext)) return readTextLike(bytes);
    if (ext.isEmpty()) return Outcome::unsupported(QStringLiteral("Files without an extension are not indexed."));
    return Outcome::unsupported(QStringLiteral(".%1 files are not indexed.").arg(ext));
}

// For example " a \n\n\n\tb\t\r\n" becomes "a\n\nb": the blanks and the carriage return go, and
// the two empty lines shrink to one. Text that is nothing but whitespace gives the outcome
// nothing(), not an empty text.
DocumentTextExtractor::Outcome DocumentTextExtractor::finish(const QString &text) {
    // One pass in place of the usual regular expressions: blanks (space, tab) go at both edges
    // of every line, runs of empty lines shrink to one, then the ends are trimmed.
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    int pendingEmpty = 0;  // empty lines seen since the last line with text
    bool any = false;
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // With start equal to n the loop runs once more, for the empty line after a final newline or
    // for an empty text. It then ends, because start moves to n + 1.
    for (qsizetype start = 0; start <= n;) {
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), start);
        if (lineEnd < 0) lineEnd = n;
        qsizetype a = start, b = lineEnd;
        // b < n means a newline follows, so only the carriage return of a CRLF pair is dropped
        // here; one at the very end of the text is left to trimmed().
        if (b > a && b < n && text[b - 1] == QLatin1Char('\r')) --b;  // CRLF
        while (a < b && isBlank(text[a])) ++a;
        while (b > a && isBlank(text[b - 1])) --b;
        if (a == b) {
            ++pendingEmpty;
        } else {
            // Separators are written before a line and only once there is output, so empty lines
            // at the start or end leave nothing behind.
            if (any) out += pendingEmpty > 0 ? QStringLiteral("\n\n") : QStringLiteral("\n");
            out += QStringView(text).sliced(a, b - a);
            any = true;
            pendingEmpty = 0;
        }
        start = lineEnd + 1;
    }
    // Also removes whitespace that isBlank() does not know, such as a form feed at either end; the
    // test for emptiness has to follow it.
    out = out.trimmed();
    if (out.isEmpty()) return Outcome::nothing();
    return Outcome::text(std::move(out));
}

}  // namespace pellix::documenttext
