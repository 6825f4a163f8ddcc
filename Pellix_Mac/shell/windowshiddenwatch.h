#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QWindow;

namespace pellix::shell {

// Tells its subscribers when the application is out of sight: every top-level window hidden
// or minimised. Told once per such moment; a window shown again starts a new one. Main thread.
class WindowsHiddenWatch : public QObject {
public:
    explicit WindowsHiddenWatch(QObject *parent = nullptr);
    ~WindowsHiddenWatch() override;

    // The subscription ends when the handle is dropped; onHidden runs on the main thread.
    std::shared_ptr<void> subscribe(std::function<void()> onHidden);

    static bool allHiddenOrMinimised(const std::vector<QWindow *> &windows);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void check();

    struct Subscriber {
        std::function<void()> onHidden;
    };
    std::mutex m_lock;
    std::vector<std::weak_ptr<Subscriber>> m_subscribers;
    bool m_told = false;
    bool m_checkPosted = false;
};

}  // namespace pellix::shell
