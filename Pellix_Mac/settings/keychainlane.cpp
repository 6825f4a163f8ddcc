#include "Pellix_Mac/settings/keychainlane.h"

namespace pellix::settings {

QThreadPool &keychainLane() {
    // Never destroyed: a call still waiting for the keychain at exit must not hold up the exit.
    static QThreadPool *const lane = [] {
        auto *pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        pool->setObjectName(QStringLiteral("pellix-settings-keychain"));
        return pool;
    }();
    return *lane;
}

void onKeychainLaneDetached(std::shared_ptr<platform::SecretStorage> keychain,
                            std::function<void(platform::SecretStorage &)> work) {
    keychainLane().start([keychain = std::move(keychain), work = std::move(work)] { work(*keychain); });
}

}  // namespace pellix::settings
