/*
 * Runs the file tools of one run inside its sandboxed folders and can later put a single change
 * back. A call enters at execute, which checks the tool name and parses the arguments; run picks
 * the handler, and the handler's Done becomes the JSON, the summary and, when something on disk
 * changed, a WorkChange. Writes and deletes save the old bytes in the store under the change's id
 * before they touch the file. Undo works from that saved copy and the hash in the WorkChange, so
 * what the changing tools record and what undoChange reads must stay in step. Titles and previews
 * only look at the disk, and execute uses nothing from them.
 */
#include "work/workfileservice.h"

#include "text/textutil.h"
#include "toolsafety/toolresultjson.h"
#include "work/worklimits.h"
#include "work/worktext.h"

#include <QStringDecoder>
#include <QUuid>

namespace pellix::work {

using text::Json;
using Kind = WorkFileError::Kind;
using EntryKind = WorkSandbox::Entry::Kind;

namespace {

// Only the start of a file is probed: a zero byte at position 7999 marks it as binary, one at
// position 8000 goes unnoticed.
constexpr std::int64_t binaryProbeBytes = 8000;
// Counted in graphemes. The error text in search spells out the same 200, so change both together.
constexpr std::int64_t maxQueryChars = 200;
constexpr std::int64_t matchTextChars = 200;
// The start folder has depth 0, so folders up to 12 levels below it are still listed.
constexpr std::int64_t maxSearchDepth = 12;
// Stored where a diff would go, so a change to a non-text file still has something to show.
const QString noDiffMarker = QStringLiteral("[binary or non-text file: no diff]\n");

// Both overloads return a bare unexpected, which converts to any WorkResult<T>; handlers and undo
// helpers with different value types can all use them.
std::unexpected<WorkFileError> fail(WorkFileError e) { return std::unexpected(std::move(e)); }
std::unexpected<WorkFileError> fail(Kind k) { return std::unexpected(WorkFileError::of(k)); }

// The min is needed because first() must not be asked for more bytes than there are. Empty data
// counts as text.
bool looksBinary(const QByteArray &data) {
    return QByteArrayView(data).first(std::min<qsizetype>(data.size(), binaryProbeBytes)).contains('\0');
}

// Gives nothing on invalid bytes, where QString::fromUtf8 would put in replacement characters. An
// edit depends on this: it writes the decoded text back, and replacements would end up in the
// file. Stateless makes a sequence cut off at the end an error too.
std::optional<QString> strictUtf8(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object, and the conversion runs when it is assigned to a QString.
    // With auto here, hasError() would be asked before anything had been decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// One id ties together the WorkChange, its snapshot and its diff, so a handler makes it once and
// uses it for all three.
QString newChangeId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

std::string utf8(const QString &s) { return s.toStdString(); }

}  // namespace

// What a handler hands back on success. The change stays empty for reading tools and for a write
// that found the same content already there.
struct WorkFileService::Done {
    Json result;
    QString summary;
    std::optional<WorkChange> change;
};

// Snapshots and diffs are filed under runId, so a change can only be undone by a service built
// with the id of the run that made it.
WorkFileService::WorkFileService(WorkSandbox sandbox, std::shared_ptr<const WorkStore> store, QString runId,
                                 std::function<std::int64_t()> now)
    : m_sandbox(std::move(sandbox)), m_store(std::move(store)), m_runId(std::move(runId)), m_now(std::move(now)) {}

// -- dispatch ------------------------------------------------------------------------------

namespace {

// The message goes out twice: escaped inside the JSON, so that a quote in a tool name or path
// cannot break the object, and as it is for the summary.
WorkToolOutcome failure(const QString &message) {
    return WorkToolOutcome{QStringLiteral("{\"error\": \"") + jsonEscaped(message) + QStringLiteral("\"}"), std::nullopt,
                           false, message};
}

}  // namespace

// Turns an error result or an exception from a handler into an outcome with the success flag off
// and no change. Only a successful handler can deliver a WorkChange for the caller to record.
WorkToolOutcome WorkFileService::execute(const QString &tool, const QString &argsJSON, std::int64_t stepN) const {
    // This has to come before run, which takes any name it does not recognise for a move.
    if (!WorkTools::allSet().contains(tool))
        return failure(QLatin1Char('\'') + tool + QStringLiteral("' is not a Work Mode tool."));
    const auto args = Args::read(tool, argsJSON);
    if (!args) return failure(args.error().message());
    // Optional so that it can be declared before the try and filled inside it. The catch returns,
    // so it holds a value from there on.
    std::optional<WorkResult<Done>> done;
    try {
        done = run(tool, *args, stepN);
    } catch (...) {
        // A failure that is not one of ours has a sentence of its own.
        return failure(QStringLiteral("The file operation failed."));
    }
    // The star opens the optional; the test is on the result inside it.
    if (!*done) return failure(done->error().message());
    QString json = ToolResultJSON::encode((*done)->result);
    // The file work is already done by now, so an encoding failure gives an empty object and the
    // outcome still counts as a success, with its change.
    if (json == ToolResultJSON::encodingFailure()) json = QStringLiteral("{}");
    return WorkToolOutcome{json, std::move((*done)->change), true, (*done)->summary};
}

// Only the changing tools get stepN, which they store in the WorkChange to link it to its step.
WorkResult<WorkFileService::Done> WorkFileService::run(const QString &tool, const Args &args, std::int64_t stepN) const {
    if (tool == WorkTools::listDir) return listDir(args);
    if (tool == WorkTools::readFile) return readFile(args);
    if (tool == WorkTools::search) return search(args);
    if (tool == WorkTools::writeFile) return writeFile(args, stepN);
    if (tool == WorkTools::editFile) return editFile(args, stepN);
    if (tool == WorkTools::deleteFile) return deleteFile(args, stepN);
    return moveFile(args, stepN);
}

// -- titles and previews ----------------------------------------------------------------------

QString WorkFileService::displayLabel(const QString &path) const {
    // A path the sandbox cannot place still gets a label made from its raw text, so a call that is
    // bound to fail can be titled as well.
    if (const auto location = m_sandbox.locate(path)) return location->label();
    return WorkText::line(path, 80);
}

// Arguments that do not parse are treated as empty here, so a title always comes back; execute is
// where they are reported as an error.
QString WorkFileService::title(const QString &tool, const QString &argsJSON) const {
    const Args args = Args::readOrEmpty(tool, argsJSON);
    QString raw;
    if (tool == WorkTools::listDir) {
        // An empty path is shown as ".", because listDir treats the two alike.
        const QString path = args.string("path");
        raw = QStringLiteral("List ") + displayLabel(path.isEmpty() ? QStringLiteral(".") : path);
    } else if (tool == WorkTools::readFile) {
        raw = QStringLiteral("Read ") + displayLabel(args.string("path"));
    } else if (tool == WorkTools::search) {
        raw = QStringLiteral("Search for \"") + WorkText::line(args.string("query"), 60) + QLatin1Char('"');
    } else if (tool == WorkTools::writeFile) {
        raw = QStringLiteral("Write ") + displayLabel(args.string("path"));
    } else if (tool == WorkTools::editFile) {
        raw = QStringLiteral("Edit ") + displayLabel(args.string("path"));
    } else if (tool == WorkTools::deleteFile) {
        raw = QStringLiteral("Delete ") + displayLabel(args.string("path"));
    } else if (tool == WorkTools::moveFile) {
        raw = QStringLiteral("Move ") + displayLabel(args.string("from")) + QStringLiteral(" to ") + displayLabel(args.string("to"));
    } else {
        raw = QStringLiteral("Unknown tool");
    }
    // The parts were shortened one by one, but a move joins two labels, so the whole title is
    // limited again.
    return WorkText::line(raw, WorkLimits::titleChars);
}

// Describes the call as the disk stands now. The file may change before the call runs, and execute
// reads it afresh.
WorkPreview WorkFileService::preview(const QString &tool, const QString &argsJSON) const {
    const Args args = Args::readOrEmpty(tool, argsJSON);
    // The size of a regular file at path, without reading its content; none for a file the
    // sandbox will not read (a link, another name), so the card never shows what lies outside.
    const auto existingSize = [&](const QString &path) -> std::optional<std::int64_t> {
        const auto location = m_sandbox.locate(path);
        if (!location) return std::nullopt;
        const auto probe = m_sandbox.read(*location, 0);
        if (!probe) return std::nullopt;
        return probe->totalSize;
    };
    QString title, detail;
    if (tool == WorkTools::writeFile) {
        const QString path = args.string("path");
        const QString label = displayLabel(path);
        const QString content = args.string("content");
        // Measured as UTF-8, because that is what writeFile puts on disk: "é" is one character but
        // two bytes.
        const std::int64_t after = content.toUtf8().size();
        if (const auto now = existingSize(path)) {
            title = QStringLiteral("Replace ") + label;
            detail = QStringLiteral("Replace ") + label + QStringLiteral(" (") + WorkText::size(*now) + QStringLiteral(" now, ") +
                     WorkText::size(after) + QStringLiteral(" after)\n\n") + content;
        } else {
            title = QStringLiteral("Write ") + label;
            detail = QStringLiteral("Create ") + label + QStringLiteral(" (") + WorkText::size(after) + QStringLiteral(")\n\n") + content;
        }
    } else if (tool == WorkTools::editFile) {
        const QString label = displayLabel(args.string("path"));
        title = QStringLiteral("Edit ") + label;
        detail = QStringLiteral("Edit ") + label + QStringLiteral(": replace\n- ") + WorkText::line(args.string("find"), 200) +
                 QStringLiteral("\nwith\n+ ") + WorkText::line(args.string("replace"), 200);
    } else if (tool == WorkTools::deleteFile) {
        const QString path = args.string("path");
        const QString label = displayLabel(path);
        title = QStringLiteral("Delete ") + label;
        detail = QStringLiteral("Delete ") + label;
        if (const auto now = existingSize(path)) detail += QStringLiteral(" (") + WorkText::size(*now) + QLatin1Char(')');
        detail += QStringLiteral("\nA copy is kept so the run can be undone.");
    } else if (tool == WorkTools::moveFile) {
        title = QStringLiteral("Move ") + displayLabel(args.string("from"));
        detail = title + QStringLiteral(" to ") + displayLabel(args.string("to"));
    } else {
        // For the other tools the title says it all. The this-> is needed because the local
        // variable title hides the method.
        title = detail = this->title(tool, argsJSON);
    }
    return WorkPreview{WorkText::line(title, WorkLimits::titleChars), WorkText::clean(detail, WorkLimits::detailChars)};
}

// -- reading tools --------------------------------------------------------------------------

WorkResult<WorkFileService::Done> WorkFileService::listDir(const Args &args) const {
    QString path = args.string("path");
    // With exactly one root, an empty path or "." lists that root. With several roots the answer
    // holds their names under "folders" instead of "entries"; with none, that list is empty.
    if (path.isEmpty() || path == QLatin1String(".")) {
        if (m_sandbox.roots().size() != 1) {
            Json names = Json::array();
            for (const WorkRoot &r : m_sandbox.roots()) names.push_back(utf8(r.name));
            return Done{Json{{"folders", names}},
                        QStringLiteral("Listed %1 folders").arg(m_sandbox.roots().size()), std::nullopt};
        }
        // Going on with the root's name as the path lets the single root take the same checks as a
        // path given by the model.
        path = m_sandbox.roots().front().name;
    }
    auto location = m_sandbox.locate(path);
    if (!location) return fail(location.error());
    // Tested on the located components, not on the text the model typed, so different spellings of
    // one path get the same answer.
    if (WorkProtectedPaths::isProtected(location->components)) return fail(Kind::protected_);
    auto listing = m_sandbox.list(*location, WorkLimits::listEntries);
    if (!listing) return fail(listing.error());
    Json entries = Json::array();
    for (const WorkSandbox::Entry &e : listing->entries) {
        // Protected names are left out without a trace in the result: of five entries with one
        // protected, four are listed and counted. "truncated" speaks only for the sandbox's
        // listing and is not set by this.
        if (WorkProtectedPaths::isProtected({e.name})) continue;
        Json entry{{"name", utf8(e.name)}, {"kind", utf8(rawValue(e.kind))}};
        if (e.kind == EntryKind::file) entry["bytes"] = e.size;
        entries.push_back(std::move(entry));
    }
    const QString label = location->label();
    // Taken now because entries is moved into the result below.
    const auto shown = entries.size();
    return Done{Json{{"path", utf8(label)}, {"entries", std::move(entries)}, {"truncated", listing->truncated}},
                QStringLiteral("Listed %1 items in ").arg(shown) + label, std::nullopt};
}

// The sandbox reads from the first byte, so a window is made by reading offset plus readBytes and
// dropping the first offset bytes. The binary check therefore looks at the start of the file
// whatever the offset.
WorkResult<WorkFileService::Done> WorkFileService::readFile(const Args &args) const {
    auto location = m_sandbox.locate(args.string("path"));
    if (!location) return fail(location.error());
    if (WorkProtectedPaths::isProtected(location->components)) return fail(Kind::protected_);
    const std::int64_t offset = WorkLimits::clampedReadOffset(args.integer("offset"));
    auto read = m_sandbox.read(*location, offset + WorkLimits::readBytes);
    if (!read) return fail(read.error());
    if (looksBinary(read->data)) return fail(WorkFileError::binary(read->totalSize));
    // sliced() must not start past the end. Offset 500 in a 300-byte file skips 300 and gives
    // empty content, not an error.
    const qsizetype skip = qsizetype(std::min<std::int64_t>(offset, read->data.size()));
    // Decoded leniently, unlike in editFile: the window may begin or end in the middle of a
    // character, which must not make the read fail.
    const QString content = QString::fromUtf8(QByteArrayView(read->data).sliced(skip));
    const QString label = location->label();
    // "bytes" is the size of the whole file, not of the window. "truncated" tells only of bytes
    // after the window; those skipped before the offset do not set it.
    return Done{Json{{"path", utf8(label)},
                     {"bytes", read->totalSize},
                     {"content", utf8(content)},
                     {"truncated", std::int64_t(read->data.size()) < read->totalSize}},
                QStringLiteral("Read ") + label + QStringLiteral(" (") + WorkText::size(read->totalSize) + QLatin1Char(')'),
                std::nullopt};
}

namespace {

// One state serves the whole search, so both limits hold across all files together and not for
// each file.
struct SearchState {
    QString needle;  // lower case
    Json matches = Json::array();
    std::int64_t filesSearched = 0;
    bool full() const { return std::int64_t(matches.size()) >= WorkLimits::searchMatches; }
    bool done() const { return full() || filesSearched >= WorkLimits::searchFiles; }
};

void scan(SearchState &state, const QString &label, const QByteArray &data) {
    const QString text = QString::fromUtf8(data);
    // Lower-casing maps one character at a time, so a text without the needle has no line with it.
    if (!text.toLower().contains(state.needle)) return;
    qsizetype start = 0;
    std::int64_t number = 0;
    while (start <= text.size() && !state.full()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) end = text.size();
        ++number;
        const QStringView line = QStringView(text).mid(start, end - start);
        // The whole line is tested in lower case; the reported text keeps its own case and is cut
        // to 200 graphemes.
        if (line.toString().toLower().contains(state.needle))
            state.matches.push_back(Json{{"file", label.toStdString()},
                                         {"line", number},
                                         {"text", text::graphemePrefix(line.toString(), matchTextChars).toStdString()}});
        if (end == text.size()) break;
        start = end + 1;
    }
}

}  // namespace

WorkResult<WorkFileService::Done> WorkFileService::search(const Args &args) const {
    // Trimming comes first, so a query of spaces alone counts as empty, and spaces around a word
    // are not part of the search.
    const QString query = args.string("query").trimmed();
    if (query.isEmpty() || text::graphemeCount(query) > maxQueryChars)
        return fail(WorkFileError::invalidPath(QStringLiteral("give a search text of 1 to 200 characters")));
    const QString path = args.string("path");
    WorkLocation start;
    if (!path.isEmpty() && path != QLatin1String(".")) {
        auto location = m_sandbox.locate(path);
        if (!location) return fail(location.error());
        if (WorkProtectedPaths::isProtected(location->components)) return fail(Kind::protected_);
        start = *location;
    } else if (m_sandbox.roots().empty()) {
        return fail(WorkFileError::invalidPath(QStringLiteral("this project has no folders")));
    } else {
        // Without a path only the first root is searched; another root has to be named in the
        // path.
        start = WorkLocation{m_sandbox.roots().front(), {}};
    }
    SearchState state;
    state.needle = query.toLower();
    auto startKind = m_sandbox.kind(start);
    if (!startKind) return fail(startKind.error());
    // startKind holds an optional, and an empty one never equals file. A start that does not exist
    // therefore takes the folder branch, where a failed listing just ends the walk.
    if (*startKind == EntryKind::file) {
        state.filesSearched = 1;
        // A file named directly is searched even when it is larger than the limit, but only in its
        // first searchFileBytes bytes; the walk below skips such files. A read error is reported
        // here, since this file was asked for by name.
        auto read = m_sandbox.read(start, WorkLimits::searchFileBytes);
        if (!read) return fail(read.error());
        if (!looksBinary(read->data)) scan(state, start.label(), read->data);
    } else {
        // A std::function so that the lambda can call itself. Folders and files that cannot be
        // read are passed over, so one of them does not end the whole search.
        const std::function<void(const WorkLocation &, std::int64_t)> walk = [&](const WorkLocation &folder, std::int64_t depth) {
            if (depth > maxSearchDepth || state.done()) return;
            const auto listing = m_sandbox.list(folder, WorkLimits::listEntries);
            if (!listing) return;
            for (const WorkSandbox::Entry &e : listing->entries) {
                // Asked again for each entry, because the previous file or subfolder may have used
                // up a limit.
                if (state.done()) return;
                WorkLocation child{folder.root, folder.components + QStringList{e.name}};
                // Tested before the descent, so nothing below a protected folder is listed or
                // read.
                if (WorkProtectedPaths::isProtected(child.components)) continue;
                if (e.kind == EntryKind::directory) {
                    walk(child, depth + 1);
                    continue;
                }
                // Links and other special entries stop here, so the walk does not follow a link
                // out of the folder or round in a circle.
                if (e.kind != EntryKind::file || e.size > WorkLimits::searchFileBytes) continue;
                // Counted before the read, so binary and unreadable files use up the file limit
                // too. This bounds the work done, not just the files that were useful.
                ++state.filesSearched;
                const auto read = m_sandbox.read(child, WorkLimits::searchFileBytes);
                if (!read || looksBinary(read->data)) continue;
                scan(state, child.label(), read->data);
            }
        };
        walk(start, 0);
    }
    // Read before matches is moved into the result.
    const auto found = state.matches.size();
    return Done{Json{{"query", utf8(query)}, {"matches", std::move(state.matches)}, {"filesSearched", state.filesSearched}},
                QStringLiteral("Found %1 match(es) for a search").arg(found), std::nullopt};
}

// -- changing tools -------------------------------------------------------------------------

WorkResult<WorkFileService::Done> WorkFileService::writeFile(const Args &args, std::int64_t stepN) const {
    auto location = m_sandbox.locate(args.string("path"));
    if (!location) return fail(location.error());
    if (WorkProtectedPaths::isProtected(location->components)) return fail(Kind::protected_);
    const QByteArray bytes = args.string("content").toUtf8();
    if (bytes.size() > WorkLimits::writeBytes) return fail(WorkFileError::tooLarge(bytes.size()));
    return commitWrite(*location, bytes, stepN, QStringLiteral("Wrote"));
}

// Replaces exact, case-sensitive text and then goes through commitWrite, so an edit is recorded
// and undone just like a full write.
WorkResult<WorkFileService::Done> WorkFileService::editFile(const Args &args, std::int64_t stepN) const {
    auto location = m_sandbox.locate(args.string("path"));
    if (!location) return fail(location.error());
    if (WorkProtectedPaths::isProtected(location->components)) return fail(Kind::protected_);
    const QString find = args.string("find");
    // An empty text would be found at position 0 again and again, and the counting loop below
    // would never move on.
    if (find.isEmpty()) return fail(WorkFileError::invalidPath(QStringLiteral("the text to find is empty")));
    // The model's own read: a file with other names is refused, so an edit cannot probe it.
    auto read = m_sandbox.read(*location, WorkLimits::writeBytes);
    if (!read) return fail(read.error());
    // The read stops at the limit, so a larger file is held only in part; writing that part back
    // would cut off the rest.
    if (read->totalSize > WorkLimits::writeBytes) return fail(WorkFileError::tooLarge(read->totalSize));
    const auto text = strictUtf8(read->data);
    if (!text) return fail(Kind::notText);
    // Left to right without overlap, as the replacement below goes: "aa" is in "aaa" once.
    std::int64_t count = 0;
    for (qsizetype at = text->indexOf(find); at >= 0; at = text->indexOf(find, at + find.size())) ++count;
    if (count == 0) return fail(Kind::noMatch);
    // Several matches need the "all" flag, so that the model does not change places it did not
    // mean. A single match needs no flag.
    if (count > 1 && !args.boolean("all")) return fail(WorkFileError::ambiguous(count));
    QString edited = *text;
    // Replaces every match. Without the flag there is exactly one at this point.
    edited.replace(find, args.string("replace"));
    const QByteArray bytes = edited.toUtf8();
    // Checked again because the replacement can be longer than the text it replaces.
    if (bytes.size() > WorkLimits::writeBytes) return fail(WorkFileError::tooLarge(bytes.size()));
    return commitWrite(*location, bytes, stepN, QStringLiteral("Edited"));
}

// Shared end of writeFile and editFile. The order matters: look at the target, save its old bytes,
// write, then store the diff. Each refusal up to the write leaves the file as it was, and the old
// bytes could not be saved once the write had gone through.
WorkResult<WorkFileService::Done> WorkFileService::commitWrite(const WorkLocation &location, const QByteArray &data,
                                                               std::int64_t stepN, const QString &verb) const {
    // Two layers: the result tells whether the sandbox could look, the optional inside whether
    // anything is there. So *kind asks for existence and **kind is the kind.
    auto kind = m_sandbox.kind(location);
    if (!kind) return fail(kind.error());
    // Empty means that the file is new. An existing file of zero bytes has a value here, an empty
    // array, and counts as a modification.
    std::optional<QByteArray> previous;
    if (*kind) {
        if (**kind == EntryKind::symlink) return fail(Kind::isSymlink);
        if (**kind != EntryKind::file) return fail(Kind::notAFile);
        // A file the model may not read is never copied for undo nor diffed: refused alike.
        auto read = m_sandbox.read(location, WorkLimits::snapshotBytes + 1);
        if (!read) return fail(read.error());
        // Undo needs the whole old content, so a file too large to copy is not overwritten at all.
        if (read->totalSize > WorkLimits::snapshotBytes) return fail(WorkFileError::tooLarge(read->totalSize));
        previous = std::move(read->data);
    }
    const QString label = location.label();
    // Nothing would change, so no snapshot is spent and no WorkChange is made; there is nothing to
    // undo.
    if (previous && *previous == data)
        return Done{Json{{"path", utf8(label)}, {"unchanged", true}}, label + QStringLiteral(" already had that content"),
                    std::nullopt};
    const QString changeId = newChangeId();
    if (previous) {
        // The budget covers all copies of the run together, and reaching it exactly is still
        // allowed. A new file needs no copy and costs nothing.
        if (m_store->snapshotBytes(m_runId) + previous->size() > WorkLimits::runSnapshotBytes) return fail(Kind::snapshotBudget);
        if (!m_store->writeSnapshot(m_runId, changeId, *previous))
            return fail(WorkFileError::io(QStringLiteral("could not save a copy for undo")));
    }
    if (auto written = m_sandbox.writeAtomically(location, data, true); !written) return fail(written.error());

    // Three cases: a new file gives an empty text, an existing UTF-8 file its text, and any other
    // existing file nothing, which leads to the marker below.
    const auto oldText = previous ? strictUtf8(*previous) : std::optional<QString>(QString());
    const QString diff = (previous && !previous->isEmpty() && !oldText)
                             ? noDiffMarker
                             : WorkDiff::unified(oldText.value_or(QString()), QString::fromUtf8(data), label, 3,
                                                 WorkLimits::diffBytes);
    m_store->writeDiff(m_runId, changeId, diff);

    WorkChange change;
    change.id = changeId;
    change.stepN = stepN;
    // Decides how undo goes about it: a created file is removed, a modified one gets its saved
    // copy back.
    change.kind = previous ? WorkChangeKind::modify : WorkChangeKind::create;
    // The place is kept as folder id and relative path, because undo looks the root up by its id
    // and not by its name.
    change.folderId = location.root.folderId;
    change.relPath = location.relPath();
    change.label = label;
    if (previous) {
        change.beforeHash = WorkText::sha256Hex(*previous);
        change.bytesBefore = previous->size();
    }
    // The fingerprint that undo compares with the file to see whether someone has changed it
    // since.
    change.afterHash = WorkText::sha256Hex(data);
    change.bytesAfter = data.size();
    change.hasSnapshot = previous.has_value();
    change.hasDiff = true;
    change.createdAt = m_now();
    return Done{Json{{"path", utf8(label)}, {"bytes", data.size()}, {"created", !previous}},
                verb + QLatin1Char(' ') + label + QStringLiteral(" (") + WorkText::size(data.size()) + QLatin1Char(')'),
                std::move(change)};
}

// Saves the content first and removes the file only once the copy is stored; if saving fails, the
// file stays.
WorkResult<WorkFileService::Done> WorkFileService::deleteFile(const Args &args, std::int64_t stepN) const {
    auto location = m_sandbox.locate(args.string("path"));
    if (!location) return fail(location.error());
    if (WorkProtectedPaths::isProtected(location->components)) return fail(Kind::protected_);
    auto kind = m_sandbox.kind(*location);
    if (!kind) return fail(kind.error());
    // A missing file is an error here, while commitWrite takes it as a file to create.
    if (!*kind) return fail(Kind::notFound);
    if (**kind != EntryKind::file) return fail(Kind::notAFile);
    auto read = m_sandbox.read(*location, WorkLimits::snapshotBytes + 1);
    if (!read) return fail(read.error());
    if (read->totalSize > WorkLimits::snapshotBytes) return fail(WorkFileError::tooLarge(read->totalSize));
    // Refers to the bytes held in memory, so the diff, hash and size below can still be made after
    // the file is gone.
    const QByteArray &content = read->data;
    const QString changeId = newChangeId();
    if (m_store->snapshotBytes(m_runId) + content.size() > WorkLimits::runSnapshotBytes) return fail(Kind::snapshotBudget);
    if (!m_store->writeSnapshot(m_runId, changeId, content))
        return fail(WorkFileError::io(QStringLiteral("could not save a copy for undo")));
    if (auto removed = m_sandbox.removeFile(*location); !removed) return fail(removed.error());
    const QString label = location->label();
    const auto text = strictUtf8(content);
    // A diff against empty text, which shows the old content as removed.
    m_store->writeDiff(m_runId, changeId, text ? WorkDiff::unified(*text, QString(), label, 3, WorkLimits::diffBytes) : noDiffMarker);

    // No afterHash is set, as nothing is left to hash. Undo of a deletion instead expects the
    // place to be empty.
    WorkChange change;
    change.id = changeId;
    change.stepN = stepN;
    change.kind = WorkChangeKind::delete_;
    change.folderId = location->root.folderId;
    change.relPath = location->relPath();
    change.label = label;
    change.beforeHash = WorkText::sha256Hex(content);
    change.bytesBefore = content.size();
    change.hasSnapshot = true;
    change.hasDiff = true;
    change.createdAt = m_now();
    return Done{Json{{"path", utf8(label)}, {"deleted", true}}, QStringLiteral("Deleted ") + label, std::move(change)};
}

// Takes no snapshot and uses no budget, because the content lives on at the destination; undo
// moves it back. That is why a file too large for a snapshot can be moved but not deleted.
WorkResult<WorkFileService::Done> WorkFileService::moveFile(const Args &args, std::int64_t stepN) const {
    auto from = m_sandbox.locate(args.string("from"));
    if (!from) return fail(from.error());
    if (WorkProtectedPaths::isProtected(from->components)) return fail(Kind::protected_);
    auto to = m_sandbox.locate(args.string("to"));
    if (!to) return fail(to.error());
    if (WorkProtectedPaths::isProtected(to->components)) return fail(Kind::protected_);
    auto kind = m_sandbox.kind(*from);
    if (!kind) return fail(kind.error());
    if (!*kind) return fail(Kind::notFound);
    if (**kind != EntryKind::file) return fail(Kind::notAFile);
    auto read = m_sandbox.read(*from, WorkLimits::snapshotBytes + 1);
    if (!read) return fail(read.error());
    std::optional<QString> hash;
    // A larger file was read only in part, and a hash of that part would not stand for the file.
    // The hash stays empty, and undo then leaves out the comparison.
    if (read->totalSize <= WorkLimits::snapshotBytes) hash = WorkText::sha256Hex(read->data);
    if (auto moved = m_sandbox.moveFile(*from, *to, true); !moved) return fail(moved.error());

    WorkChange change;
    change.createdAt = m_now();
    change.id = newChangeId();
    change.stepN = stepN;
    change.kind = WorkChangeKind::move;
    change.folderId = from->root.folderId;
    // relPath is where the file came from and toRelPath where it is now. Undo moves from the
    // second to the first, so the two must not be swapped.
    change.relPath = from->relPath();
    change.toFolderId = to->root.folderId;
    change.toRelPath = to->relPath();
    change.label = to->label();
    // A move leaves the bytes alone, so one hash serves for before and after.
    change.beforeHash = hash;
    change.afterHash = hash;
    change.bytesBefore = read->totalSize;
    change.bytesAfter = read->totalSize;
    return Done{Json{{"from", utf8(from->label())}, {"to", utf8(to->label())}},
                QStringLiteral("Moved ") + from->label() + QStringLiteral(" to ") + to->label(), std::move(change)};
}

// -- undo -------------------------------------------------------------------------------------

namespace {

// What is at a location now: nothing, the bytes of a regular file, or a file too large to take
// whole (it matches no hash and cannot be kept aside).
struct Present {
    bool exists = false;
    std::optional<QByteArray> bytes;
    std::int64_t size = 0;
};

}  // namespace

// A change already undone counts as a success without touching the disk. The change is passed as
// const, so marking it as undone is left to the caller.
WorkFileService::UndoResult WorkFileService::undo(const WorkChange &change, bool force) const {
    if (change.undone) return UndoResult::undone();
    auto result = [&]() -> WorkResult<UndoResult> {
        try {
            return undoChange(change, force);
        } catch (...) {
            return fail(WorkFileError::io(QStringLiteral("undo")));
        }
    }();
    if (!result) return UndoResult::failed(result.error());
    return *result;
}

// Ends in one of three ways: an error, a refusal because the disk is not as the change left it, or
// undone. Force overrides a hash that no longer matches, but not a missing saved copy, nor a move
// whose destination is empty or whose old place is taken.
WorkResult<WorkFileService::UndoResult> WorkFileService::undoChange(const WorkChange &change, bool force) const {
    const auto locateStored = [&](const QString &folderId, const QString &relPath) -> WorkResult<WorkLocation> {
        const auto &roots = m_sandbox.roots();
        // Found by id, so a renamed root still matches. If the folder no longer belongs to the
        // project, the undo fails.
        const auto root = std::find_if(roots.begin(), roots.end(), [&](const WorkRoot &r) { return r.folderId == folderId; });
        if (root == roots.end()) return fail(WorkFileError::unknownFolder(folderId));
        const auto components = WorkLabels::normalisedComponents(relPath);
        // Empty components would mean the root folder itself, which is never the target of a
        // change.
        if (!components || components->isEmpty()) return fail(WorkFileError::invalidPath(QStringLiteral("a stored path is not valid")));
        return WorkLocation{*root, *components};
    };
    const auto readCurrent = [&](const WorkLocation &location) -> WorkResult<Present> {
        auto kind = m_sandbox.kind(location);
        if (!kind) return fail(kind.error());
        if (!*kind) return Present{};
        if (**kind == EntryKind::symlink) return fail(Kind::isSymlink);
        if (**kind != EntryKind::file) return fail(Kind::notAFile);
        auto read = m_sandbox.read(location, WorkLimits::snapshotBytes + 1);
        if (!read) return fail(read.error());
        if (read->totalSize > WorkLimits::snapshotBytes) return Present{true, std::nullopt, read->totalSize};
        return Present{true, std::move(read->data), read->totalSize};
    };
    // False also when there is no stored hash or the file was too large to read whole, so doubt
    // counts as changed.
    const auto matches = [&](const Present &p) {
        return change.afterHash && p.bytes && WorkText::sha256Hex(*p.bytes) == *change.afterHash;
    };
    // Under force, what is about to be replaced or removed is kept first; a file too large to
    // keep whole is left alone rather than lost.
    const auto keepAside = [&](const Present &p) -> WorkResult<void> {
        if (!p.bytes) return fail(WorkFileError::tooLarge(p.size));
        // Goes under an id of its own, since change.id already names the copy that this undo may
        // be about to restore.
        if (!m_store->writeSnapshot(m_runId, WorkStore::asideCopyId(change.id), *p.bytes))
            return fail(WorkFileError::io(QStringLiteral("undo")));
        return {};
    };
    const auto savedCopy = [&]() -> WorkResult<QByteArray> {
        const auto copy = m_store->readSnapshot(m_runId, change.id);
        if (!copy) return fail(WorkFileError::io(QStringLiteral("the saved copy is missing")));
        return *copy;
    };
    const auto refused = [](Kind k) { return UndoResult::refused(WorkFileError::of(k)); };

    auto location = locateStored(change.folderId, change.relPath);
    if (!location) return fail(location.error());

    switch (change.kind) {
    case WorkChangeKind::create: {
        auto present = readCurrent(*location);
        if (!present) return fail(present.error());
        // The file is gone already, which is all that undoing a creation wants; force is not
        // needed.
        if (!present->exists) return UndoResult::undone();
        if (!force && !matches(*present)) return refused(Kind::changedSince);
        // Force keeps a copy even when the hash still matches. A file too large to keep ends the
        // undo here, before the removal.
        if (force)
            if (auto kept = keepAside(*present); !kept) return fail(kept.error());
        if (auto removed = m_sandbox.removeFile(*location); !removed) return fail(removed.error());
        return UndoResult::undone();
    }
    case WorkChangeKind::modify:
    case WorkChangeKind::delete_: {
        // Fetched before anything is touched, so a missing copy leaves the current file alone.
        auto copy = savedCopy();
        if (!copy) return fail(copy.error());
        auto present = readCurrent(*location);
        if (!present) return fail(present.error());
        // The two kinds expect opposite things. After a modification the file must be there with
        // the recorded hash; after a deletion nothing may be there, and a new file in that place
        // is refused whatever it contains.
        if (change.kind == WorkChangeKind::modify) {
            if (!present->exists && !force) return refused(Kind::changedSince);
            if (present->exists && !force && !matches(*present)) return refused(Kind::changedSince);
        } else if (present->exists && !force) {
            return refused(Kind::changedSince);
        }
        if (present->exists && force)
            if (auto kept = keepAside(*present); !kept) return fail(kept.error());
        // With force this also brings back a modified file that has since been deleted.
        if (auto written = m_sandbox.writeAtomically(*location, *copy, true); !written) return fail(written.error());
        return UndoResult::undone();
    }
    case WorkChangeKind::move: {
        if (!change.toFolderId || !change.toRelPath) return fail(WorkFileError::io(QStringLiteral("the record is incomplete")));
        auto destination = locateStored(*change.toFolderId, *change.toRelPath);
        if (!destination) return fail(destination.error());
        auto atDestination = readCurrent(*destination);
        if (!atDestination) return fail(atDestination.error());
        // No copy was saved for a move, so with nothing at the destination there is nothing to
        // restore, even under force.
        if (!atDestination->exists) return refused(Kind::changedSince);
        // A file too large to hash when it was moved has no afterHash; then it is enough that a
        // file is there.
        if (!force && change.afterHash && !matches(*atDestination)) return refused(Kind::changedSince);
        auto atSource = readCurrent(*location);
        if (!atSource) return fail(atSource.error());
        // Refused under force as well: this branch keeps nothing aside, so whatever now stands at
        // the old place must not be replaced.
        if (atSource->exists) return refused(Kind::alreadyExists);
        if (auto moved = m_sandbox.moveFile(*destination, *location, true); !moved) return fail(moved.error());
        return UndoResult::undone();
    }
    }
    // Each case above returns, so this is reached only by a kind that is none of the four.
    return fail(WorkFileError::io(QStringLiteral("undo")));
}

}  // namespace pellix::work
