#include "PellixJS/jssandbox.h"

#include "PellixJS/jscooperativesandbox.h"
#include "PellixJS/jsprocesssandbox.h"

namespace pellix::js {

std::shared_ptr<const JSClock> JSSandbox::wallClock() {
    static const auto clock = std::make_shared<JSWallClock>();
    return clock;
}

QCoro::Task<QString> JSSandbox::execute(QString code, JSLimits limits, std::shared_ptr<const JSClock> clock) {
    auto inWorker = JSProcessSandbox::execute(code, limits, JSProcessSandbox::workerURL());
    if (auto reply = co_await std::move(inWorker)) co_return *reply;
    auto inProcess = JSCooperativeSandbox::shared().execute(code, limits, std::move(clock));
    co_return co_await std::move(inProcess);
}

}  // namespace pellix::js
