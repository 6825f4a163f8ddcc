#pragma once

#include "network/httptransport.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace pellix::settings {

inline const QString defaultOllamaHost = QStringLiteral("http://localhost:11434");

// The Ollama address as checked: trimmed, trailing slashes gone, "http://" added when no
// scheme is there, then "/api/tags"; nothing when that is no URL.
std::optional<QUrl> ollamaTagsURL(const QString &host);
// True exactly when the server answers 200.
QCoro::Task<bool> checkOllama(network::HttpTransport &transport, QString host);

// "Test Connection" of a custom provider: GET <base URL>/models with the key as a bearer token.
struct ConnectionResult {
    bool success = false;
    QString message;  // "Connected successfully!" or why not
};
QCoro::Task<ConnectionResult> testCustomProvider(network::HttpTransport &transport, QString baseURL, QString apiKey);

// A key sent in the clear to a host that is neither this machine nor a private network.
bool sendsKeyInTheClear(const QString &baseURL);

}  // namespace pellix::settings
