/*
 * Talks to an X server over XCB to describe windows, capture the root window and inject pointer
 * input through the XTEST extension. Window lookups start from the root's active-window property
 * or its child list, then go through one routine that finds the client window and reads its
 * identity properties. Everything shares the one connection and the cache of atoms held by the
 * implementation object, which connect() fills in before any other call can be made. Queries wait
 * for their replies, and a missing reply usually becomes an empty optional.
 */
#include "computeruse/x11desktop.h"

#include <QByteArray>
#include <QHash>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <vector>

namespace pellix::computeruse {

struct X11Desktop::Impl {
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    QHash<QByteArray, xcb_atom_t> atoms;

    // Also runs when connect() gives up early, so a connection in the error state is released too.
    ~Impl() {
        if (c) xcb_disconnect(c);
    }

    // Interning costs a round trip, so each name is asked for once per connection. Atom numbers
    // stay fixed while the server runs, which keeps the cached values valid.
    xcb_atom_t atom(const char *name) {
        const QByteArray key(name);
        if (auto it = atoms.constFind(key); it != atoms.cend()) return *it;
        auto *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(key.size()), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        atoms.insert(key, a);
        return a;
    }

    // The length limit is counted in 32-bit units, so at most 16,384 bytes come back. If the
    // property exists with another type, the server returns its real type but no bytes, so the
    // length test turns a mismatch into nullopt.
    std::optional<QByteArray> property(xcb_window_t w, const char *name, xcb_atom_t type) {
        auto *reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(name), type, 0, 4096), nullptr);
        if (!reply) return std::nullopt;
        std::optional<QByteArray> out;
        const int length = xcb_get_property_value_length(reply);
        if (reply->type != XCB_ATOM_NONE && length > 0)
            out = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), length);
        free(reply);
        return out;
    }

    // Format-32 property data arrives in host byte order, so the first four bytes can be read as
    // one number. For a list, only the first item is returned.
    std::optional<uint32_t> cardinal(xcb_window_t w, const char *name, xcb_atom_t type) {
        const auto bytes = property(w, name, type);
        if (!bytes || bytes->size() < 4) return std::nullopt;
        return *reinterpret_cast<const uint32_t *>(bytes->constData());
    }

    // Tries UTF8_STRING before the older STRING type. Trailing NULs are dropped, and text with
    // nothing left counts as absent, so callers can move on to their next source.
    std::optional<QString> text(xcb_window_t w, const char *name) {
        auto bytes = property(w, name, atom("UTF8_STRING"));
        if (!bytes) bytes = property(w, name, XCB_ATOM_STRING);
        if (!bytes) return std::nullopt;
        while (bytes->endsWith('\0')) bytes->chop(1);
        if (bytes->isEmpty()) return std::nullopt;
        return QString::fromUtf8(*bytes);
    }

    std::vector<xcb_window_t> children(xcb_window_t w) {
        std::vector<xcb_window_t> out;
        auto *reply = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!reply) return out;
        const xcb_window_t *kids = xcb_query_tree_children(reply);
        out.assign(kids, kids + xcb_query_tree_children_length(reply));  // bottom to top
        free(reply);
        return out;
    }

    // The window itself when it carries a process id, else the first child that does (a
    // window manager's frame holds the client inside).
    std::optional<xcb_window_t> client(xcb_window_t w, int depth = 0) {
        // Depth-first search: the starting window is depth 0 and the last level examined is depth
        // 3, which bounds the round trips spent on a deep widget tree.
        if (cardinal(w, "_NET_WM_PID", XCB_ATOM_CARDINAL)) return w;
        if (depth >= 3) return std::nullopt;
        for (xcb_window_t child : children(w))
            if (auto found = client(child, depth + 1)) return found;
        return std::nullopt;
    }

    bool fake(uint8_t type, uint8_t detail, int x = 0, int y = 0) {
        // The checked request makes a server error come back here, after a round trip, instead of
        // landing in the event queue.
        auto cookie = xcb_test_fake_input_checked(c, type, detail, XCB_CURRENT_TIME, root, int16_t(x), int16_t(y), 0);
        xcb_generic_error_t *error = xcb_request_check(c, cookie);
        free(error);
        return !error;
    }
};

X11Desktop::X11Desktop(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
X11Desktop::~X11Desktop() = default;

std::unique_ptr<X11Desktop> X11Desktop::connect(const QString &display) {
    auto impl = std::make_unique<Impl>();
    const QByteArray name = display.toLocal8Bit();
    int screenIndex = 0;
    // A null name makes XCB use the DISPLAY environment variable. The screen number parsed from
    // the name goes into screenIndex, so ":0.1" gives 1.
    impl->c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenIndex);
    if (!impl->c || xcb_connection_has_error(impl->c)) return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl->c));
    for (int i = 0; i < screenIndex && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return nullptr;
    impl->root = it.data->root;
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(impl)));
}

X11Desktop::Window X11Desktop::describe(uint32_t window) {
    Window w;
    w.id = window;
    // Properties are read from the client inside a frame, while w.id keeps the window that was
    // passed in. If no client is found, that window itself is read.
    const xcb_window_t client = m_impl->client(window).value_or(window);
    if (auto pid = m_impl->cardinal(client, "_NET_WM_PID", XCB_ATOM_CARDINAL)) w.pid = *pid;
    w.appId = m_impl->text(client, "_GTK_APPLICATION_ID");
    if (!w.appId) w.appId = m_impl->text(client, "_KDE_NET_WM_DESKTOP_FILE");
    // WM_CLASS is "instance\0class\0": the class names the application.
    if (auto cls = m_impl->property(client, "WM_CLASS", XCB_ATOM_STRING)) {
        // "term\0Term\0" splits into "term", "Term" and an empty tail, so index 1 is the class.
        const QList<QByteArray> parts = cls->split('\0');
        if (parts.size() >= 2 && !parts[1].isEmpty()) w.className = QString::fromUtf8(parts[1]);
    }
    if (!w.appId) w.appId = w.className;
    w.title = m_impl->text(client, "_NET_WM_NAME");
    if (!w.title) w.title = m_impl->text(client, "WM_NAME");
    return w;
}

std::optional<X11Desktop::Window> X11Desktop::activeWindow() {
    const auto id = m_impl->cardinal(m_impl->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    // Window id 0 means that no window is active.
    if (!id || *id == 0) return std::nullopt;
    return describe(*id);
}

std::optional<X11Desktop::Window> X11Desktop::windowAt(int x, int y) {
    const auto kids = m_impl->children(m_impl->root);
    // Children are listed bottom to top, so walking backwards meets the uppermost window first.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        auto *attrs = xcb_get_window_attributes_reply(m_impl->c, xcb_get_window_attributes(m_impl->c, *it), nullptr);
        // Input-only windows draw nothing, so they are passed over in favour of the visible window
        // below.
        const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE && attrs->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
        free(attrs);
        if (!viewable) continue;
        auto *geo = xcb_get_geometry_reply(m_impl->c, xcb_get_geometry(m_impl->c, *it), nullptr);
        if (!geo) continue;
        // The position is the outer corner of the border, while width and height leave the border
        // out. With x 100, width 200 and border 1, columns 100 to 301 are inside.
        const bool inside = x >= geo->x && y >= geo->y && x < geo->x + geo->width + 2 * geo->border_width &&
                            y < geo->y + geo->height + 2 * geo->border_width;
        free(geo);
        if (inside) return describe(*it);
    }
    return std::nullopt;
}

std::optional<QImage> X11Desktop::screenshot() {
    auto *geo = xcb_get_geometry_reply(m_impl->c, xcb_get_geometry(m_impl->c, m_impl->root), nullptr);
    if (!geo) return std::nullopt;
    const int width = geo->width, height = geo->height, depth = geo->depth;
    free(geo);
    auto *reply = xcb_get_image_reply(
        m_impl->c, xcb_get_image(m_impl->c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_impl->root, 0, 0, uint16_t(width), uint16_t(height), ~0u),
        nullptr);
    if (!reply) return std::nullopt;
    std::optional<QImage> out;
    // 24- and 32-bit visuals hold one pixel in four bytes, blue first: Qt's RGB32.
    const int length = xcb_get_image_data_length(reply);
    // The length check keeps QImage from reading past the reply: 1920 by 1080 needs 8,294,400
    // bytes. Other depths yield nullopt.
    if ((depth == 24 || depth == 32) && length >= width * height * 4) {
        QImage image(xcb_get_image_data(reply), width, height, width * 4, QImage::Format_RGB32);
        // The first image only borrows the reply's memory, so a deep copy must be taken before the
        // reply is freed.
        out = image.copy();
    }
    free(reply);
    return out;
}

bool X11Desktop::click(int x, int y) {
    // The pointer has to move first, because button events carry no position of their own. A
    // failed step stops the ones after it.
    const bool ok = m_impl->fake(XCB_MOTION_NOTIFY, 0, x, y) && m_impl->fake(XCB_BUTTON_PRESS, 1) &&
                    m_impl->fake(XCB_BUTTON_RELEASE, 1);
    xcb_flush(m_impl->c);
    return ok;
}

bool X11Desktop::scroll(int x, int y, int lines) {
    bool ok = m_impl->fake(XCB_MOTION_NOTIFY, 0, x, y);
    // X reports wheel steps as buttons: 4 is up, 5 is down. With lines at -3, button 5 is pressed
    // and released three times; 0 only moves the pointer.
    const uint8_t button = lines > 0 ? 4 : 5;
    for (int i = 0; ok && i < std::abs(lines); ++i)
        ok = m_impl->fake(XCB_BUTTON_PRESS, button) && m_impl->fake(XCB_BUTTON_RELEASE, button);
    xcb_flush(m_impl->c);
    return ok;
}

// Overwrites the root property that activeWindow() reads, without sending the window manager a
// request. The flush is needed because this unchecked request would otherwise wait in the output
// buffer.
void X11Desktop::setActiveWindow(uint32_t window) {
    xcb_change_property(m_impl->c, XCB_PROP_MODE_REPLACE, m_impl->root, m_impl->atom("_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &window);
    xcb_flush(m_impl->c);
}

}  // namespace pellix::computeruse
