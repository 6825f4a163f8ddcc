/*
 * Sends every notification through one signal; each observer's connection compares the name before
 * calling its handler.
 */
#include "Pellix_Mac/shell/appnotificationcenter.h"

namespace pellix::shell {

void AppNotificationCenter::post(const QString &name, const QVariant &object) { Q_EMIT posted(name, object); }

AppNotificationCenter::Token AppNotificationCenter::observe(const QString &name, QObject *receiver,
                                                            std::function<void(const QVariant &)> handler) {
    // With receiver as the context object, Qt drops the connection when it is destroyed.
    return connect(this, &AppNotificationCenter::posted, receiver,
                   [name, handler = std::move(handler)](const QString &posted, const QVariant &object) {
                       if (posted == name) handler(object);
                   });
}

void AppNotificationCenter::remove(Token &token) {
    // Clearing the token afterwards makes a repeated remove harmless.
    if (token) QObject::disconnect(token);
    token = {};
}

}  // namespace pellix::shell
