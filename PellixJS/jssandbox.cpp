#include "PellixJS/jssandbox.h"

#include "PellixJS/jscooperativesandbox.h"
#include "PellixJS/jsprocesssandbox.h"

namespace pellix::js {

JSSandbox::JSSandbox(std::shared_ptr<JSCooperativeSandbox> inProcess, std::shared_ptr<const JSClock> clock)
    : m_inProcess(std::move(inProcess)), m_clock(std::move(clock)) {}

std::shared_ptr<JSSandbox> JSSandbox::standard() {
    return std::make_shared<JSSandbox>(JSCooperativeSandbox::make(), std::make_shared<JSWallClock>());
}

QCoro::Task<QString> JSSandbox::execute(QString code, JSLimits limits) const {
    // Held for the whole run: the sandbox may go while a script is in flight.
    auto inProcess = m_inProcess;
    auto clock = m_clock;
    auto inWorker = JSProcessSandbox::execute(code, limits, JSProcessSandbox::workerURL());
    if (auto reply = co_await std::move(inWorker)) co_return *reply;
    auto running = inProcess->execute(code, limits, std::move(clock));
    co_return co_await std::move(running);
}

}  // namespace pellix::js
