/*
 * Declares the service that carries out file tool calls for a model and can take a recorded change
 * back. A call enters execute as a tool name plus JSON text and leaves as a WorkToolOutcome; a
 * change held there has the type that undo accepts later. Inside, the tool methods share one
 * result type, and those that alter files also take the step number, while listing, reading and
 * searching do not.
 */
#pragma once

#include "work/workrecord.h"
#include "work/worksandbox.h"
#include "work/workstore.h"
#include "work/worktoolarguments.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::work {

struct WorkToolOutcome {
    QString json;  // the result object for the model, or {"error": "..."}
    std::optional<WorkChange> change;
    // Starts as false, so an outcome that nobody filled in reads as a failure.
    bool ok = false;
    QString summary;
};

struct WorkPreview {
    QString title;
    QString detail;
    bool operator==(const WorkPreview &) const = default;
};

// The seven file tools of one run, inside its sandbox, with undo copies and diffs in the store.
// Stateless besides its fields; every operation blocks on file I/O and never fails: failures
// come back inside the result.
class WorkFileService {
public:
    struct UndoResult {
        enum class Kind { refused, failed, undone };
        // A default-built result means undone with no error; the factories below keep kind and
        // error in step.
        Kind kind = Kind::undone;
        std::optional<WorkFileError> error;
        static UndoResult undone() { return {Kind::undone, std::nullopt}; }
        static UndoResult refused(WorkFileError e) { return {Kind::refused, std::move(e)}; }
        static UndoResult failed(WorkFileError e) { return {Kind::failed, std::move(e)}; }
        bool operator==(const UndoResult &) const = default;
    };

    WorkFileService(WorkSandbox sandbox, std::shared_ptr<const WorkStore> store, QString runId,
                    std::function<std::int64_t()> now);

    WorkToolOutcome execute(const QString &tool, const QString &argsJSON, std::int64_t stepN) const;
    QString title(const QString &tool, const QString &argsJSON) const;
    WorkPreview preview(const QString &tool, const QString &argsJSON) const;
    UndoResult undo(const WorkChange &change, bool force) const;

    const WorkSandbox &sandbox() const { return m_sandbox; }

private:
    // A declaration is enough for the return types below, but the full definition must be visible
    // wherever one of these methods is defined or called.
    struct Done;
    using Args = WorkToolArguments;
    WorkResult<Done> run(const QString &tool, const Args &args, std::int64_t stepN) const;
    WorkResult<Done> listDir(const Args &args) const;
    WorkResult<Done> readFile(const Args &args) const;
    WorkResult<Done> search(const Args &args) const;
    WorkResult<Done> writeFile(const Args &args, std::int64_t stepN) const;
    WorkResult<Done> editFile(const Args &args, std::int64_t stepN) const;
    WorkResult<Done> deleteFile(const Args &args, std::int64_t stepN) const;
    WorkResult<Done> moveFile(const Args &args, std::int64_t stepN) const;
    WorkResult<Done> commitWrite(const WorkLocation &location, const QByteArray &data, std::int64_t stepN,
                                 const QString &verb) const;
    WorkResult<UndoResult> undoChange(const WorkChange &change, bool force) const;
    QString displayLabel(const QString &path) const;

    WorkSandbox m_sandbox;
    // Shared ownership keeps the store alive for as long as this service exists.
    std::shared_ptr<const WorkStore> m_store;
    QString m_runId;
    std::function<std::int64_t()> m_now;
};

}  // namespace pellix::work
