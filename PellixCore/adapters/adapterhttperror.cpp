#include "adapters/adapterhttperror.h"

namespace pellix::adapters {

AdapterHTTPError::AdapterHTTPError(QString domain, int code, QString description)
    : std::runtime_error(description.toStdString()),
      m_domain(std::move(domain)),
      m_code(code),
      m_description(std::move(description)) {}

AdapterHTTPError AdapterHTTPError::fromStatus(const QString &domain, int status, const QString &bodyText) {
    return AdapterHTTPError(domain, status, QStringLiteral("Error: %1 %2").arg(status).arg(bodyText));
}

}  // namespace pellix::adapters
