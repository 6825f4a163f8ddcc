#pragma once

#include "async/asyncchannel.h"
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
    struct Answer {  // boxed: a channel of bool would hold a vector<bool>
        T value;
    };
    auto [sender, results] = async::AsyncChannel<Answer>::make();
    keychainLane().start([sender = std::move(sender), keychain = std::move(keychain), work = std::move(work)]() mutable {
        Answer answer{work(*keychain)};
        work = nullptr;  // captured state goes on this thread, before the waiter reads the result
        keychain.reset();
        sender.send(std::move(answer));
        sender.finish();
    });
    std::optional<Answer> answer = co_await results.next();
    co_return std::move(answer->value);
}

// Queued on the lane with no one waiting for the answer.
void onKeychainLaneDetached(std::shared_ptr<platform::SecretStorage> keychain,
                            std::function<void(platform::SecretStorage &)> work);

}  // namespace pellix::settings
