#pragma once

#include "Pellix_Mac/shell/launchwork.h"

#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcHotKeys)

namespace pellix::desktop {

using shell::HotKeyID;

// Maps a hot-key id to its action. dispatch() may come from any thread; actions run on the
// main thread, never under the lock (so an action may register hot keys).
class HotKeyRouter {
public:
    void setAction(quint32 id, std::function<void()> action);
    // true when an action is registered; off the main thread it runs later, on the main thread.
    bool dispatch(quint32 id);

private:
    std::mutex m_mutex;
    QHash<quint32, std::function<void()>> m_actions;
};

// What a key press that the application holds carries: our signature and the hot key's id.
struct HotKeyEvent {
    quint32 signature = 0;
    quint32 id = 0;
};

// System-wide key combinations as X11 key grabs on the root window (xcb). Modifier masks keep
// the mac shell's bits (Command 256, Shift 512, Option 2048, Control 4096): Command and Control
// grab Control, Option grabs Alt. Under Wayland nothing can be grabbed. Main thread only.
class GlobalHotKeys : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 signature = 0x5058484B;  // "PXHK"
    static constexpr int eventNotHandled = -9874;
    static constexpr int noDisplay = -1;

    // The part that talks to the display server; tests record it.
    class System {
    public:
        virtual ~System() = default;
        // 0 or the server's error code.
        virtual int grab(quint32 keyCode, quint32 modifiers) = 0;
    };

    // `display` empty: $DISPLAY. No X server: every registration answers noDisplay.
    explicit GlobalHotKeys(HotKeyRouter &router, const QString &display = {}, QObject *parent = nullptr);
    GlobalHotKeys(HotKeyRouter &router, std::unique_ptr<System> system, QObject *parent = nullptr);
    ~GlobalHotKeys() override;

    // The combination registered first for an id stays; a later call only replaces the action.
    int registerHotKey(HotKeyID id, quint32 keyCode, quint32 modifiers, std::function<void()> action);
    bool isRegistered(HotKeyID id) const { return m_registered.contains(shell::carbonId(id)); }
    bool hasDisplay() const { return m_system != nullptr; }

    // The handler of one hot-key event: 0 when an action took it, else eventNotHandled.
    int handle(const std::optional<HotKeyEvent> &event);

    // Rings the display's bell (the kill switch's feedback).
    void beep();

private:
    class X11System;
    void readEvents();

    HotKeyRouter &m_router;
    std::unique_ptr<System> m_system;
    X11System *m_x11 = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // The grabs that succeeded, by id, and the key each stands for.
    QHash<quint32, std::pair<quint32, quint32>> m_registered;
};

}  // namespace pellix::desktop
