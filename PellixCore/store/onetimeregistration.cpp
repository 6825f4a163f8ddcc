#include "store/onetimeregistration.h"

#include <QSet>

#include <mutex>

namespace pellix::store::OneTimeRegistration {

namespace {
std::mutex g_mutex;
QSet<QString> &keys() {
    static QSet<QString> set;
    return set;
}
}  // namespace

bool perform(const QString &key, const std::function<void()> &work) {
    bool first = false;
    {
        std::lock_guard lock(g_mutex);
        auto &set = keys();
        first = !set.contains(key);
        set.insert(key);
    }
    if (first && work) work();
    return first;
}

void reset(const QString &key) {
    std::lock_guard lock(g_mutex);
    keys().remove(key);
}

}  // namespace pellix::store::OneTimeRegistration
