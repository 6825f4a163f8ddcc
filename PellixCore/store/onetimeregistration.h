#pragma once

#include <QString>

#include <functional>

namespace pellix::store::OneTimeRegistration {

// Runs the work the first time the key is seen in this process; true when it ran. The work
// runs outside the lock, so it may call perform or reset itself.
bool perform(const QString &key, const std::function<void()> &work);
void reset(const QString &key);

}  // namespace pellix::store::OneTimeRegistration
