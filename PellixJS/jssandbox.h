#pragma once

#include "PellixJS/jslimits.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace pellix::js {

// The script tool's entry: the worker process first, the in-process sandbox when no worker
// can be found or started. Always gives a reply text.
class JSSandbox {
public:
    static QCoro::Task<QString> execute(QString code, JSLimits limits,
                                        std::shared_ptr<const JSClock> clock = wallClock());
    static std::shared_ptr<const JSClock> wallClock();
};

}  // namespace pellix::js
