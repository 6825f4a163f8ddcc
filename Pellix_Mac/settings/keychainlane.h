#pragma once

#include "async/poolwork.h"
#include "platform/secretstorage.h"

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::settings {

// The settings' keychain calls run on this one thread, never on the UI thread: a Secret
// Service that is slow or does not answer then freezes no window. One thread, so calls land in
// the order they were asked (a later write to an account after an earlier one).
QThreadPool &keychainLane();

// Runs work with the keychain on the lane; the awaiting coroutine resumes on its own thread.
template <class T>
QCoro::Task<T> onKeychainLane(std::shared_ptr<platform::SecretStorage> keychain,
                              std::function<T(platform::SecretStorage &)> work) {
    auto running = async::onPool<T>(keychainLane(), [keychain = std::move(keychain), work = std::move(work)] {
        return work(*keychain);
    });
    co_return co_await std::move(running);
}

// Queued on the lane with no one waiting for the answer.
void onKeychainLaneDetached(std::shared_ptr<platform::SecretStorage> keychain,
                            std::function<void(platform::SecretStorage &)> work);

}  // namespace pellix::settings
