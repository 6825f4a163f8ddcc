#include "PellixJS/jssandbox.h"

#include "PellixJS/jscooperativesandbox.h"
#include "PellixJS/jsprocesssandbox.h"

namespace pellix::js {

std::shared_ptr<const JSClock> JSSandbox::wallClock() {
    static const auto clock = std::make_shared<JSWallClock>();
    return clock;
}

QCoro::Task<QString> JSSandbox::execute(QString code, JSLimits limits, std::shared_ptr<const JSClock> clock) {
    if (auto reply = co_await JSProcessSandbox::execute(code, limits, JSProcessSandbox::workerURL())) co_return *reply;
    co_return co_await JSCooperativeSandbox::shared().execute(code, limits, std::move(clock));
}

}  // namespace pellix::js
