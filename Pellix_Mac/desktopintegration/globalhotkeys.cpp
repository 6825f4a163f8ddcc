/*
 * Turns key presses grabbed on the X11 root window into calls of registered actions. Registering
 * stores the action in the router and then asks the System for a grab. Later the socket notifier
 * wakes readEvents, which matches each press against the recorded grabs and passes the id through
 * handle to the router. The connection is owned by m_system; m_x11 is a plain pointer to the same
 * object and stays null when a System is passed in, so events and the bell need the real
 * connection.
 */
#include "Pellix_Mac/desktopintegration/globalhotkeys.h"

#include "async/executor.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

Q_LOGGING_CATEGORY(lcHotKeys, "pellix.hotkeys")

namespace pellix::desktop {

void HotKeyRouter::setAction(quint32 id, std::function<void()> action) {
    std::lock_guard lock(m_mutex);
    m_actions.insert(id, std::move(action));
}

bool HotKeyRouter::dispatch(quint32 id) {
    std::function<void()> action;
    {
        std::lock_guard lock(m_mutex);
        // Copied out so the lock is released before the call: std::mutex is not recursive, and an
        // action that called setAction under it would deadlock.
        action = m_actions.value(id);
    }
    if (!action) {
        qCInfo(lcHotKeys, "hot key id %u has no owner; reported as not handled", id);
        return false;
    }
    qCInfo(lcHotKeys, "hot key id %u routed", id);
    if (async::isMainThread()) action();
    else async::postToMain(std::move(action));
    return true;
}

namespace {

// The mac shell's virtual key codes, as the keysyms of the same keys.
std::optional<xcb_keysym_t> keysymFor(quint32 macKeyCode) {
    // A key must be listed here to be grabbed; any other code gives no keysym, and grab answers 2
    // for it.
    switch (macKeyCode) {
    case 47: return 0x002e;  // period
    case 49: return 0x0020;  // space
    default: return std::nullopt;
    }
}

uint16_t x11Modifiers(quint32 carbon) {
    uint16_t m = 0;
    // Either bit is enough, and both together still give a single Control. Command with Option,
    // 256 | 2048 = 2304, becomes Control plus Mod1.
    if (carbon & (256 | 4096)) m |= XCB_MOD_MASK_CONTROL;
    if (carbon & 512) m |= XCB_MOD_MASK_SHIFT;
    if (carbon & 2048) m |= XCB_MOD_MASK_1;
    return m;
}

// Caps Lock and Num Lock must not stop a combination.
constexpr uint16_t lockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr uint16_t ignoredMasks = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;

}  // namespace

class GlobalHotKeys::X11System final : public System {
public:
    static std::unique_ptr<X11System> connect(const QString &display) {
        const QByteArray name = display.toLocal8Bit();
        int screen = 0;
        xcb_connection_t *c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screen);
        // xcb_connect reports failure through an error state on a non-null connection, and even
        // that connection has to be disconnected.
        if (!c || xcb_connection_has_error(c)) {
            if (c) xcb_disconnect(c);
            return nullptr;
        }
        // Each screen has its own root window. Display ":0.1" sets screen to 1, so the iterator
        // moves one step.
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
        return std::unique_ptr<X11System>(new X11System(c, it.data->root));
    }
    ~X11System() override {
        xcb_key_symbols_free(m_symbols);
        xcb_disconnect(m_c);
    }

    int grab(quint32 keyCode, quint32 modifiers) override {
        const auto keycode = keycodeFor(keyCode);
        if (!keycode) return 2;  // BadValue: a key this keyboard lacks
        // X compares a grab's modifiers exactly, so each of the four lock states needs its own
        // grab.
        for (uint16_t lock : lockMasks) {
            auto cookie = xcb_grab_key_checked(m_c, 1, m_root, x11Modifiers(modifiers) | lock, *keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t *error = xcb_request_check(m_c, cookie)) {
                const int code = error->error_code;
                free(error);
                // All or nothing: the variants grabbed before the failure are released, and
                // ungrabbing one this client does not hold has no effect.
                for (uint16_t undo : lockMasks) xcb_ungrab_key(m_c, *keycode, m_root, x11Modifiers(modifiers) | undo);
                xcb_flush(m_c);
                return code;  // BadAccess (10): another client holds it
            }
        }
        return 0;
    }

    std::optional<xcb_keycode_t> keycodeFor(quint32 macKeyCode) const {
        const auto sym = keysymFor(macKeyCode);
        if (!sym) return std::nullopt;
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(m_symbols, *sym);
        if (!codes) return std::nullopt;
        // The list is allocated by xcb and ends with XCB_NO_SYMBOL. Its first keycode is the one
        // used, both for grabbing and for matching presses.
        const xcb_keycode_t first = codes[0];
        free(codes);
        if (first == XCB_NO_SYMBOL) return std::nullopt;
        return first;
    }

    int fd() const { return xcb_get_file_descriptor(m_c); }
    xcb_connection_t *connection() const { return m_c; }

private:
    X11System(xcb_connection_t *c, xcb_window_t root) : m_c(c), m_root(root), m_symbols(xcb_key_symbols_alloc(c)) {}
    xcb_connection_t *m_c;
    xcb_window_t m_root;
    xcb_key_symbols_t *m_symbols;
};

GlobalHotKeys::GlobalHotKeys(HotKeyRouter &router, const QString &display, QObject *parent)
    : QObject(parent), m_router(router) {
    auto x11 = X11System::connect(display);
    if (!x11) return;
    m_x11 = x11.get();
    m_notifier = std::make_unique<QSocketNotifier>(m_x11->fd(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &GlobalHotKeys::readEvents);
    m_system = std::move(x11);
}

GlobalHotKeys::GlobalHotKeys(HotKeyRouter &router, std::unique_ptr<System> system, QObject *parent)
    : QObject(parent), m_router(router), m_system(std::move(system)) {}

// Members are destroyed in reverse order: the notifier goes first, then the system, whose
// destructor closes the socket it was watching.
GlobalHotKeys::~GlobalHotKeys() = default;

int GlobalHotKeys::registerHotKey(HotKeyID id, quint32 keyCode, quint32 modifiers, std::function<void()> action) {
    const quint32 carbon = shell::carbonId(id);
    // The action is set whatever the grab's outcome, so a later registration can retry the grab.
    m_router.setAction(carbon, std::move(action));
    if (m_registered.contains(carbon)) return 0;
    if (!m_system) return noDisplay;
    const int status = m_system->grab(keyCode, modifiers);
    // Waiting for the grab's reply may have queued events the socket will not announce again.
    if (m_x11) readEvents();
    if (status != 0) return status;
    m_registered.insert(carbon, {keyCode, modifiers});
    return 0;
}

int GlobalHotKeys::handle(const std::optional<HotKeyEvent> &event) {
    if (!event || event->signature != signature) return eventNotHandled;
    return m_router.dispatch(event->id) ? 0 : eventNotHandled;
}

void GlobalHotKeys::beep() {
    if (!m_x11) return;
    // A percent of 0 rings at the base volume; the flush sends the request now instead of leaving
    // it in xcb's buffer.
    xcb_bell(m_x11->connection(), 0);
    xcb_flush(m_x11->connection());
}

void GlobalHotKeys::readEvents() {
    // Drained until empty, because xcb can take several events off the socket in one read.
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_x11->connection())) {
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
            const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
            // With Num Lock on, Control-Alt arrives with Mod2 set too; clearing the lock bits
            // leaves the value x11Modifiers gives.
            const uint16_t state = press->state & ~ignoredMasks;
            std::optional<HotKeyEvent> hit;
            // Stops at the first match. A press that matches no grab leaves hit empty, which
            // handle answers with eventNotHandled.
            for (auto it = m_registered.cbegin(); it != m_registered.cend() && !hit; ++it)
                if (m_x11->keycodeFor(it->first) == press->detail && x11Modifiers(it->second) == state)
                    hit = HotKeyEvent{signature, it.key()};
            handle(hit);
        }
        free(event);
    }
}

}  // namespace pellix::desktop
