#pragma once

#include "network/httptransport.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace pellix::adapters {

// The body of a failed reply, made fit to show and store: read up to a byte cap (the rest is
// dropped and the transfer aborted), line breaks removed (the lines joined with no separator),
// secrets masked with SecretRedactor (the request's key among them), then cut to a number of
// characters followed by "…".
class AdapterErrorBody {
public:
    static constexpr qint64 maxReadBytes = 64 * 1024;
    static constexpr qsizetype shownCharacters = 500;

    static QCoro::Task<QString> read(network::HttpBodyStreamPtr body, QStringList knownSecrets,
                                     qsizetype limit = shownCharacters);

    // The same for body bytes already in hand.
    static QString shown(const QByteArray &bytes, const QStringList &knownSecrets, qsizetype limit = shownCharacters);
};

}  // namespace pellix::adapters
