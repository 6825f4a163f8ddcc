#pragma once

#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace pellix::computeruse {

// The few X11 facts and synthetic events computer use needs: which window is active and whose
// it is, which application's window is on top at a point, and pointer clicks and wheel steps
// through XTest. Under Wayland (or without a display) nothing is available.
class X11Desktop {
public:
    // Nothing when no X server can be reached.
    static std::unique_ptr<X11Desktop> connect(const QString &display = {});
    ~X11Desktop();

    struct Window {
        uint32_t id = 0;
        std::optional<qint64> pid;
        std::optional<QString> appId;  // the desktop entry or application id the toolkit set
        std::optional<QString> className;  // the class half of WM_CLASS
        std::optional<QString> title;
    };

    std::optional<Window> activeWindow();
    // The topmost mapped top-level window at a screen point, as seen through any frame the
    // window manager put around it.
    std::optional<Window> windowAt(int x, int y);
    Window describe(uint32_t window);

    // The whole screen as the server holds it; nothing when it cannot be read.
    std::optional<QImage> screenshot();

    bool click(int x, int y);
    // Positive lines scroll up (wheel button 4), negative down (button 5).
    bool scroll(int x, int y, int lines);

    // Sets the root window's active-window property, as a window manager does (for tests and
    // desktops without one).
    void setActiveWindow(uint32_t window);

    struct Impl;

private:
    explicit X11Desktop(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace pellix::computeruse
