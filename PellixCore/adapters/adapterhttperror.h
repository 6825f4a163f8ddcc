#pragma once

#include <QString>

#include <stdexcept>

namespace pellix::adapters {

// A provider answered with a failed HTTP status. The domain is the adapter's class name
// ("OpenAIAdapter"), the code the status, the description "Error: <status> <body text>" with the
// body already capped, cut and redacted, so it can be shown and stored as it is.
class AdapterHTTPError : public std::runtime_error {
public:
    AdapterHTTPError(QString domain, int code, QString description);

    // The error for a status and the shown text of its body.
    static AdapterHTTPError fromStatus(const QString &domain, int status, const QString &bodyText);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &description() const { return m_description; }

private:
    QString m_domain;
    int m_code;
    QString m_description;
};

}  // namespace pellix::adapters
