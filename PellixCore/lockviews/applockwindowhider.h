#pragma once

#include "lock/applockcontroller.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>
#include <vector>

namespace pellix::lockviews {

// Windows of their own that must not be seen or clicked behind the lock (the approval panels):
// hidden while locked or covered, also when they open meanwhile, and shown again after; what
// they wait for stays pending until then.
class AppLockWindowHider final : public QObject {
    Q_OBJECT
public:
    using WindowOf = std::function<QWindow *()>;
    AppLockWindowHider(std::weak_ptr<lock::AppLockController> controller, std::vector<WindowOf> windows,
                       QObject *parent = nullptr);
    ~AppLockWindowHider() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool hiding() const;
    void follow();
    bool isHeld(QObject *object) const;

    std::weak_ptr<lock::AppLockController> m_controller;
    std::vector<WindowOf> m_windows;
    std::vector<QPointer<QWindow>> m_hidden;  // to show again after the unlock
    bool m_wasHiding = false;
};

}  // namespace pellix::lockviews
