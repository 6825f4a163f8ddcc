#pragma once

#include "work/workfolderaccess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace pellix::work {

struct WorkFileError {
    enum class Kind {
        invalidPath, unknownFolder, tooLarge, binary, ambiguous, io,
        notFound, notAFile, notADirectory, alreadyExists, isSymlink, protected_, notText, noMatch,
        snapshotBudget, changedSince, badArguments,
        // A regular file with a second name (a hard link): it may be a file outside the folders.
        hasOtherName
    };
    Kind kind = Kind::io;
    QString text;             // invalidPath's and badArguments' reason, unknownFolder's name, io's detail
    std::int64_t number = 0;  // tooLarge's and binary's size, ambiguous's count

    static WorkFileError invalidPath(const QString &reason) { return {Kind::invalidPath, reason}; }
    static WorkFileError unknownFolder(const QString &name) { return {Kind::unknownFolder, name}; }
    static WorkFileError tooLarge(std::int64_t size) { return {Kind::tooLarge, {}, size}; }
    static WorkFileError binary(std::int64_t size) { return {Kind::binary, {}, size}; }
    static WorkFileError ambiguous(std::int64_t count) { return {Kind::ambiguous, {}, count}; }
    static WorkFileError io(const QString &detail) { return {Kind::io, detail}; }
    // A tool call whose arguments cannot be read as the tool reads them; the reason names the key.
    static WorkFileError badArguments(const QString &reason) { return {Kind::badArguments, reason}; }
    static WorkFileError of(Kind kind) { return {kind}; }

    QString message() const;
    bool operator==(const WorkFileError &) const = default;
};

template <class T>
using WorkResult = std::expected<T, WorkFileError>;

struct WorkLocation {
    WorkRoot root;
    QStringList components;  // one plain name per level; empty for the folder itself

    QString label() const;
    QString relPath() const { return components.join(QLatin1Char('/')); }
    bool isRoot() const { return components.isEmpty(); }
    bool operator==(const WorkLocation &) const = default;
};

namespace WorkProtectedPaths {
// True at the first component that names secrets, version control, shell start-up files or
// the sandbox's own temporary files (compared in lower case).
bool isProtected(const QStringList &components);
}  // namespace WorkProtectedPaths

// The only way Work mode touches files: model-written paths become locations inside the opened
// folders, and every step below a folder is taken relative to its descriptor without following
// a link (openat2 beneath the folder, else one O_NOFOLLOW component at a time).
class WorkSandbox {
public:
    struct Entry {
        enum class Kind { file, directory, symlink, other };
        QString name;
        Kind kind = Kind::other;
        std::int64_t size = 0;
        bool operator==(const Entry &) const = default;
    };
    struct Listing {
        std::vector<Entry> entries;
        bool truncated = false;
    };
    struct ReadResult {
        QByteArray data;
        std::int64_t totalSize = 0;
    };
    explicit WorkSandbox(std::vector<WorkRoot> roots) : m_roots(std::move(roots)) {}
    const std::vector<WorkRoot> &roots() const { return m_roots; }

    WorkResult<WorkLocation> locate(const QString &path) const;
    WorkResult<Listing> list(const WorkLocation &location, std::int64_t limit) const;
    // A regular file with more names than this one may be another name of a file outside the
    // folders: it is refused (hasOtherName). The open file is watched by the kernel from before
    // its first look to after its last (a second name made or taken away, a move, a write), the
    // name must be that file, and its link count, size and times the same after the read, so a
    // name swapped during the read is refused too.
    WorkResult<ReadResult> read(const WorkLocation &location, std::int64_t maxBytes) const;
    // Nothing when no item is there.
    WorkResult<std::optional<Entry::Kind>> kind(const WorkLocation &location) const;
    WorkResult<void> writeAtomically(const WorkLocation &location, const QByteArray &data, bool createParents) const;
    WorkResult<void> removeFile(const WorkLocation &location) const;
    WorkResult<void> moveFile(const WorkLocation &from, const WorkLocation &to, bool createParents) const;

    // Walks with one O_NOFOLLOW component at a time, as where openat2 is missing or filtered.
    static void setForceComponentWalk(bool force);
    // Called between a read's open and its checks, so a test can swap the name right there.
    static void setAfterOpenForTests(void (*hook)());

private:
    std::vector<WorkRoot> m_roots;
};

QString rawValue(WorkSandbox::Entry::Kind kind);
std::optional<WorkSandbox::Entry::Kind> entryKindFrom(const QString &raw);

}  // namespace pellix::work
