/*
 * Carries a widget kind from the calling thread through one replaceable hook; the live hook posts
 * it to the main thread and gives it to the registered receiver there. Hook and receiver share one
 * mutex, held just long enough to copy or replace them, so the callbacks run unlocked and may
 * themselves call back into this class.
 */
#include "widgetdata/widgetreloadtrigger.h"

#include "async/executor.h"

#include <mutex>

namespace pellix::widgetdata {

namespace {

struct Receiver {
    QPointer<QObject> context;
    WidgetReloadTrigger::Hook hook;
};

std::mutex &stateMutex() {
    static std::mutex m;
    return m;
}

Receiver &receiver() {
    static Receiver r;
    return r;
}

WidgetReloadTrigger::Hook &hook() {
    static WidgetReloadTrigger::Hook h = WidgetReloadTrigger::liveImplementation();
    return h;
}

}  // namespace

const WidgetReloadTrigger::Hook &WidgetReloadTrigger::liveImplementation() {
    static const Hook live = [](const QString &kind) {
        async::postToMain([kind] {
            // The receiver is looked up on delivery, not when posting: a reload still queued when
            // the receiver changes goes to the new one, and with none it is dropped.
            Receiver r;
            {
                std::lock_guard lock(stateMutex());
                r = receiver();
            }
            if (r.context && r.hook) r.hook(kind);
        });
    };
    return live;
}

void WidgetReloadTrigger::reload(const QString &kind) {
    const Hook h = currentReload();
    if (h) h(kind);
}

WidgetReloadTrigger::Hook WidgetReloadTrigger::currentReload() {
    std::lock_guard lock(stateMutex());
    return hook();
}

void WidgetReloadTrigger::setReload(Hook h) {
    std::lock_guard lock(stateMutex());
    hook() = std::move(h);
}

void WidgetReloadTrigger::setLiveReceiver(QObject *context, Hook r) {
    std::lock_guard lock(stateMutex());
    receiver() = Receiver{context, std::move(r)};
}

}  // namespace pellix::widgetdata
