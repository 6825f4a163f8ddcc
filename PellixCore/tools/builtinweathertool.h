#pragma once

#include "network/httptransport.h"
#include "platform/defaults.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <stop_token>

namespace pellix::tools {

// "mcp_weather": a place name to coordinates (the geocoding service), then the current values
// and five days of the forecast service. Both hosts are settings.
class BuiltInWeatherTool {
public:
    static inline const QString forecastHostKey = QStringLiteral("tools.weather.forecastBaseURL");
    static inline const QString geocoderHostKey = QStringLiteral("tools.weather.geocoderBaseURL");
    static inline const QString defaultForecastHost = QStringLiteral("https://api.open-meteo.com");
    static inline const QString defaultGeocoderHost = QStringLiteral("https://geocoding-api.open-meteo.com");

    BuiltInWeatherTool(std::shared_ptr<network::HttpTransport> transport, std::shared_ptr<platform::Defaults> defaults)
        : m_transport(std::move(transport)), m_defaults(std::move(defaults)) {}

    // Throws when the place cannot be looked up or the service cannot be reached.
    QCoro::Task<QString> weather(QString city, std::stop_token stop = {}) const;
    static QString weatherCondition(qint64 code);

private:
    QString host(const QString &key, const QString &fallback) const;
    std::shared_ptr<network::HttpTransport> m_transport;
    std::shared_ptr<platform::Defaults> m_defaults;
};

}  // namespace pellix::tools
