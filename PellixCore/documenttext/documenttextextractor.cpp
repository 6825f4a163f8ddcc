#include "documenttext/documenttextextractor.h"

#include <QFileInfo>

namespace pellix::documenttext {

namespace {
QSet<QString> setOf(std::initializer_list<const char *> names) {
    QSet<QString> out;
    for (const char *n : names) out.insert(QString::fromLatin1(n));
    return out;
}

QString extensionOf(const QString &path) { return QFileInfo(path).suffix().toLower(); }
}  // namespace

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

bool DocumentTextExtractor::supports(const QString &path) {
    const QString ext = extensionOf(path);
    return ext == QLatin1String("pdf") || ext == QLatin1String("eml") || textLikeExtensions().contains(ext) ||
           richTextExtensions().contains(ext) || officeExtensions().contains(ext);
}

}  // namespace pellix::documenttext
