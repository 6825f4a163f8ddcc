#include "platform/keychainlane.h"

namespace pellix::platform {

QThreadPool &keychainLane() {
    // Never destroyed: a call still waiting for the keychain at exit must not hold up the exit.
    static QThreadPool *const lane = [] {
        auto *pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        pool->setObjectName(QStringLiteral("pellix-keychain"));
        return pool;
    }();
    return *lane;
}

QCoro::Task<std::optional<QString>> readKeyOffThread(std::shared_ptr<SecretStorage> keychain, QString account) {
    if (!keychain) co_return std::nullopt;
    auto reading = onKeychainLane<std::optional<QString>>(
        std::move(keychain), [account](SecretStorage &k) { return k.getKey(account); });
    co_return co_await std::move(reading);
}

}  // namespace pellix::platform
