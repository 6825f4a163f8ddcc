/*
 * Starts installed applications from their desktop entries and runs executables out of one
 * Shortcuts folder. openApp goes from name to file to command: findEntry picks an entry with the
 * help of readEntry, parseExec splits its command into words, and the program is started detached
 * with those words. runShortcut instead waits for its program through BoundedProcess and turns the
 * outcome into a text or an error. Both check the name before a path is built from it, and no
 * state is kept between calls.
 */
#include "computeruse/desktopapps.h"

#include "computeruse/boundedprocess.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>

namespace pellix::computeruse::DesktopApps {

// Ordered by priority, the user's own folder first; findEntry takes the first usable match in that
// order.
QStringList applicationFolders() { return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation); }

namespace {

struct Entry {
    QString id;
    QString name;
    QString exec;
    bool hidden = false;
    // Starts false, so a file without a Type line is turned down at the end of readEntry.
    bool isApplication = false;
};

// The [Desktop Entry] group of a desktop file.
std::optional<Entry> readEntry(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    Entry e;
    // Only the last suffix goes: org.gnome.Nautilus.desktop gives org.gnome.Nautilus.
    e.id = QFileInfo(path).completeBaseName();
    bool inGroup = false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[')) {
            // Other groups, such as [Desktop Action new-window], carry Name and Exec lines of
            // their own, which would overwrite the main ones without this flag.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inGroup || line.startsWith(u'#')) continue;
        // Split at the first equals sign only: in Exec=env LANG=C app the value keeps LANG=C.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
        // Keys must match exactly, so a translated Name[de] is passed over and findEntry compares
        // the plain Name.
        if (key == QLatin1String("Name")) e.name = value;
        else if (key == QLatin1String("Exec")) e.exec = value;
        else if (key == QLatin1String("Type")) e.isApplication = value == QLatin1String("Application");
        else if (key == QLatin1String("Hidden")) e.hidden = value == QLatin1String("true");
    }
    if (!e.isApplication || e.hidden || e.exec.isEmpty()) return std::nullopt;
    return e;
}

// Looks for the id in every folder before it compares names, so an id in the last folder wins over
// a display name in the first. The first pass opens just the files named after the id; the second
// may read each desktop file, sorted by file name so that equal names resolve the same way each
// time.
std::optional<Entry> findEntry(const QString &name, const QStringList &folders) {
    for (const QString &folder : folders) {
        const QString path = QDir(folder).filePath(name + QStringLiteral(".desktop"));
        if (QFileInfo(path).isFile())
            if (auto e = readEntry(path)) return e;
    }
    for (const QString &folder : folders) {
        const QDir dir(folder);
        for (const QString &file : dir.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name))
            if (auto e = readEntry(dir.filePath(file)); e && e->name.compare(name, Qt::CaseInsensitive) == 0) return e;
    }
    return std::nullopt;
}

}  // namespace

// Splits at blanks outside double quotes, then strips field codes. For example, app "my file"
// --open=%f %U becomes app, my file and --open=.
std::optional<QStringList> parseExec(const QString &exec) {
    QStringList words;
    QString word;
    // inWord is kept apart from the word's length so that a pair of empty quotes still counts as a
    // word, an empty argument.
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'"') quoted = false;
            else if (c == u'\\') {
                // The escaped character is consumed here, so an escaped quote does not close the
                // quoted part. Outside quotes a backslash is an ordinary character.
                if (++i >= exec.size()) return std::nullopt;
                const QChar next = exec[i];
                if (!QStringLiteral("\"`$\\").contains(next)) return std::nullopt;
                word += next;
            } else word += c;
            continue;
        }
        if (c == u' ' || c == u'\t') {
            if (inWord) words << word;
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'"') quoted = true;
        else word += c;
    }
    if (quoted) return std::nullopt;
    if (inWord) words << word;
    // Field codes stand for files, URLs and icons we never pass; "%%" is a percent sign.
    static const QRegularExpression fieldCode(QStringLiteral("%[fFuUdDnNickvm]"));
    QStringList out;
    for (QString w : words) {
        // A word that is nothing but a field code is dropped whole; merely removing the code would
        // hand the program an empty argument.
        if (fieldCode.match(w).hasMatch() && fieldCode.match(w).capturedLength() == w.size()) continue;
        w.remove(fieldCode);
        w.replace(QStringLiteral("%%"), QStringLiteral("%"));
        out << w;
    }
    // An answer therefore has at least one word, which openApp relies on when it takes the front
    // one as the program.
    if (out.isEmpty()) return std::nullopt;
    return out;
}

ActResult<QString> openApp(const QString &name, const QStringList &folders) {
    const QString notFound = QStringLiteral("No app called \"") + name + QStringLiteral("\" was found.");
    if (name.trimmed().isEmpty()) return std::unexpected(ActError::failed(notFound));
    if (name.contains(u'/')) return std::unexpected(ActError::unsupported(QStringLiteral("An app name can't contain \"/\".")));
    const auto entry = findEntry(name, folders);
    if (!entry) return std::unexpected(ActError::failed(notFound));
    const auto words = parseExec(entry->exec);
    if (!words) return std::unexpected(ActError::failed(QStringLiteral("The desktop entry of \"") + name + QStringLiteral("\" can't be read.")));
    QString program = words->front();
    // A bare program name is looked up in PATH and comes back empty when it isn't there; one with
    // a slash is used as written.
    if (!program.contains(u'/')) program = QStandardPaths::findExecutable(program);
    if (program.isEmpty() || !QProcess::startDetached(program, words->mid(1)))
        return std::unexpected(ActError::failed(QStringLiteral("Couldn't start \"") + name + QStringLiteral("\".")));
    // Detached means nobody waits: this says the program was started, not that its window is up.
    return QStringLiteral("opening ") + entry->id;
}

QString shortcutsFolder() { return QDir(platform::DataFolders::applicationSupport()).filePath(QStringLiteral("Shortcuts")); }

QCoro::Task<ActResult<QString>> runShortcut(QString folder, QString name, std::optional<QString> input,
                                            int timeoutSeconds, std::stop_token stop) {
    const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
    // A bare file name of that one folder: never a path, an option or a hidden file.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9 ._+-]{0,127}$"));
    // The first character must be a letter or digit, which shuts out -x and .profile, and the
    // length ends at 128. The pattern allows dots, so a name like a..b needs the second test.
    if (!valid.match(name).hasMatch() || name.contains(QStringLiteral("..")))
        co_return std::unexpected(ActError::unsupported(QStringLiteral("Shortcut names are plain file names in ") + folder + QLatin1Char('.')));
    if (!QFileInfo(folder).isDir())
        co_return std::unexpected(ActError::unsupported(QStringLiteral("Shortcuts are not available: put executable files in ") +
                                                        folder + QStringLiteral(" to run them as Shortcuts.")));
    const QFileInfo script(QDir(folder).filePath(name));
    if (!script.isFile() || !script.isExecutable())
        co_return std::unexpected(ActError::failed(QStringLiteral("No Shortcut ") + quoted + QStringLiteral(" in ") + folder + QLatin1Char('.')));

    BoundedProcess::Options options;
    options.input = input;
    options.timeout = std::chrono::seconds(timeoutSeconds);
    options.maxOutputBytes = 262'144;
    auto run = BoundedProcess::run(script.absoluteFilePath(), {}, options, stop);
    const auto out = co_await std::move(run);
    if (!out) co_return std::unexpected(ActError::failed(out.error().message));
    // Tested before the status, because a child ended at its limit also leaves a failing status
    // and would be reported as an ordinary failure.
    if (out->timedOut)
        co_return std::unexpected(ActError::failed(QStringLiteral("Shortcut ") + quoted + QStringLiteral(" did not finish within ") +
                                                   QString::number(timeoutSeconds) + QStringLiteral(" seconds and was stopped.")));
    // status holds a signal number after a crash, so it can be read as an exit code only together
    // with the crashed flag.
    if (out->status == 0 && !out->crashed) {
        // Up to 262144 bytes are collected, but the answer carries just the first 2000 characters.
        if (!out->stdoutText.isEmpty()) co_return out->stdoutText.left(2000);
        co_return QStringLiteral("shortcut ") + quoted + QStringLiteral(" ran");
    }
    // The error stream is preferred; a program that complains on standard output instead is still
    // quoted.
    co_return std::unexpected(ActError::failed(QStringLiteral("Shortcut failed: ") +
                                               (out->stderrText.isEmpty() ? out->stdoutText : out->stderrText)));
}

}  // namespace pellix::computeruse::DesktopApps
