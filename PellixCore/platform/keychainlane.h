#pragma once

#include "async/poolwork.h"
#include "platform/secretstorage.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace pellix::platform {

// The keychain's calls run on this one thread, never on the UI thread: a Secret Service that is
// slow or does not answer (each call may wait seconds for D-Bus) then freezes no window. One
// thread, so calls land in the order they were asked (a later write to an account after an
// earlier one, a read after the write before it).
QThreadPool &keychainLane();

// Runs work with the keychain on the lane; the awaiting coroutine resumes on its own thread.
template <class T, class Keychain>
QCoro::Task<T> onKeychainLane(std::shared_ptr<Keychain> keychain,
                              std::function<T(std::type_identity_t<Keychain> &)> work) {
    auto running = async::onPool<T>(keychainLane(), [keychain = std::move(keychain), work = std::move(work)] {
        return work(*keychain);
    });
    co_return co_await std::move(running);
}

// Queued on the lane with no one waiting for the answer.
template <class Keychain>
void onKeychainLaneDetached(std::shared_ptr<Keychain> keychain, std::function<void(std::type_identity_t<Keychain> &)> work) {
    async::startOnPool(keychainLane(), [keychain = std::move(keychain), work = std::move(work)] { work(*keychain); });
}

// The stored text of an account, read on the lane; nothing without a keychain.
QCoro::Task<std::optional<QString>> readKeyOffThread(std::shared_ptr<SecretStorage> keychain, QString account);

}  // namespace pellix::platform
