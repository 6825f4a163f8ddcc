#pragma once

#include "PellixJS/jslimits.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QThreadPool;

namespace pellix::js {

// Runs each script in a worker process of its own and maps how the process ended to a reply.
class JSProcessSandbox {
public:
    // "PELLIX_JS_WORKER", else "PellixJSWorker" beside the running program; executable files only.
    static std::optional<QString> workerURL();

    // The reply, or none when the script could not be handed to a worker (the caller then runs
    // it in process).
    static QCoro::Task<std::optional<QString>> execute(QString code, JSLimits limits,
                                                       std::optional<QString> workerURL);

    // Bytes of worker output accepted: maxOutputCharacters × 8 + 4096, saturating.
    static std::int64_t outputCap(const JSLimits &limits);
    // The request the worker reads; none when it cannot be written.
    static std::optional<std::string> request(const QString &code, const JSLimits &limits);
};

// The shared pool of utility work: each running worker blocks one of its threads.
QThreadPool &jsUtilityPool();

}  // namespace pellix::js
