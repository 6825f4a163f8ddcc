#pragma once

#include "PellixJS/jslimits.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace pellix::js {

class JSCooperativeSandbox;

// The script tool's entry: the worker process first, the in-process sandbox when no worker
// can be found or started. Always gives a reply text.
class JSSandbox {
public:
    // inProcess: the fallback (one for the application); clock: its deadlines.
    JSSandbox(std::shared_ptr<JSCooperativeSandbox> inProcess, std::shared_ptr<const JSClock> clock);
    // A fallback of its own on the wall clock.
    static std::shared_ptr<JSSandbox> standard();

    QCoro::Task<QString> execute(QString code, JSLimits limits) const;

private:
    std::shared_ptr<JSCooperativeSandbox> m_inProcess;
    std::shared_ptr<const JSClock> m_clock;
};

}  // namespace pellix::js
