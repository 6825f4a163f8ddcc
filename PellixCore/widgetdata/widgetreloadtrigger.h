#pragma once

#include <QPointer>
#include <QObject>
#include <QString>

#include <functional>

namespace pellix::widgetdata {

// The hook through which the application tells the widgets that what they show has changed.
// The hook is replaceable (tests, the host's set-up); every call reads it once. Any thread may
// call reload().
class WidgetReloadTrigger {
public:
    using Hook = std::function<void(const QString &kind)>;

    static inline const QString memoryDigestKind = QStringLiteral("MemoryDigestWidget");
    static inline const QString standingAgentKind = QStringLiteral("StandingAgentWidget");

    // Calls the current hook once with the kind.
    static void reload(const QString &kind);
    static Hook currentReload();
    static void setReload(Hook hook);
    // The live form: posts the kind to the registered receiver on the main thread.
    static const Hook &liveImplementation();
    // The widgets' host: receives each reload on the main thread while `context` lives. One
    // receiver at a time; an empty receiver unregisters.
    static void setLiveReceiver(QObject *context, Hook receiver);

    WidgetReloadTrigger() = delete;
};

}  // namespace pellix::widgetdata
