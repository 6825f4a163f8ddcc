#pragma once

#include "PellixJS/jslimits.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class QThreadPool;

namespace pellix::js {

// Where the worker program was found, or why it was not.
struct JSWorkerLookup {
    std::optional<QString> path;
    QString failure;  // set when there is no path
};

// One hand-over of a script to a worker.
struct JSWorkerAttempt {
    std::optional<QString> reply;  // none: the script did not run in a worker
    QString failure;               // why, when there is no reply
};

// Runs each script in a worker process of its own and maps how the process ended to a reply.
class JSProcessSandbox {
public:
    // The first executable file of: "PELLIX_JS_WORKER"; "PellixJSWorker" beside the running
    // program (the app's build folder and its installed layout); the worker this build made.
    static JSWorkerLookup findWorker() { return firstExecutable(workerCandidates()); }
    static std::optional<QString> workerURL() { return findWorker().path; }
    static QStringList workerCandidates();
    static JSWorkerLookup firstExecutable(const QStringList &candidates);

    // The reply, or none when the script could not be handed to a worker (the caller then runs
    // it in process).
    static QCoro::Task<std::optional<QString>> execute(QString code, JSLimits limits,
                                                       std::optional<QString> workerURL);
    // As execute, and also without a reply when the worker could not shut itself in (it then
    // ran nothing). With `probe` the worker reports whether its confinement holds; its reply is
    // kept whatever it says.
    static QCoro::Task<JSWorkerAttempt> attempt(QString code, JSLimits limits, std::optional<QString> workerURL,
                                                bool probe = false);

    // Bytes of worker output accepted: maxOutputCharacters × 8 + 4096, saturating.
    static std::int64_t outputCap(const JSLimits &limits);
    // The request the worker reads; none when it cannot be written.
    static std::optional<std::string> request(const QString &code, const JSLimits &limits, bool probe = false);
};

// The shared pool of utility work: each running worker blocks one of its threads.
QThreadPool &jsUtilityPool();

}  // namespace pellix::js
