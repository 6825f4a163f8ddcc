/*
 * Turns a place name into coordinates and then into a JSON weather report, with two HTTP requests
 * made one after the other. The forecast request is built from the latitude and longitude of the
 * first reply, so a failed lookup ends the call before any forecast is asked for. Missing fields
 * inside a usable reply fall back to defaults, while an unusable reply ends in an exception or a
 * small JSON error object. Nothing is cached between calls.
 */
#include "tools/builtinweathertool.h"

#include "text/json.h"
#include "toolsafety/toolresultjson.h"

#include <QLocale>
#include <QUrlQuery>

#include <stdexcept>

namespace pellix::tools {

using text::Json;

namespace {
// Geocoder and forecast answers are small; anything larger is not theirs.
constexpr qint64 maxReplyBytes = 4 * 1024 * 1024;

// Gives the fewest digits that read back as the same double, so 52.52 goes into the URL as "52.52"
// and not with rounding noise.
QString shortest(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

double numberOr0(const Json &o, const char *key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : 0;
}
// A whole number written as a float still counts: 61.0 gives 61, but 61.5 gives 0, as a missing or
// non-numeric field does.
qint64 integerOr0(const Json &o, const char *key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return 0;
    if (it->is_number_integer()) return it->get<qint64>();
    const double d = it->get<double>();
    return d == double(qint64(d)) ? qint64(d) : 0;
}
const Json &arrayOrEmpty(const Json &o, const char *key) {
    // Callers keep the returned reference, so the fallback has to be static; a local array would
    // be gone by the time they read it.
    static const Json empty = Json::array();
    const auto it = o.find(key);
    return it != o.end() && it->is_array() ? *it : empty;
}
}  // namespace

// A stored value that is empty counts as unset, and so does a missing defaults object. Callers
// append a path starting with "/v1", so a stored host is expected to end without a slash.
QString BuiltInWeatherTool::host(const QString &key, const QString &fallback) const {
    const QString stored = m_defaults ? m_defaults->value(key).toString() : QString();
    return stored.isEmpty() ? fallback : stored;
}

// Codes are matched one by one, not by range, so a number between two listed ones, such as 4,
// gives "Unknown".
QString BuiltInWeatherTool::weatherCondition(qint64 code) {
    switch (code) {
    case 0: return QStringLiteral("Clear sky");
    case 1: return QStringLiteral("Mainly clear");
    case 2: return QStringLiteral("Partly cloudy");
    case 3: return QStringLiteral("Overcast");
    case 45: case 48: return QStringLiteral("Foggy");
    case 51: case 53: case 55: return QStringLiteral("Drizzle");
    case 61: case 63: case 65: return QStringLiteral("Rain");
    case 66: case 67: return QStringLiteral("Freezing rain");
    case 71: case 73: case 75: return QStringLiteral("Snowfall");
    case 77: return QStringLiteral("Snow grains");
    case 80: case 81: case 82: return QStringLiteral("Rain showers");
    case 85: case 86: return QStringLiteral("Snow showers");
    case 95: return QStringLiteral("Thunderstorm");
    case 96: case 99: return QStringLiteral("Thunderstorm with hail");
    default: return QStringLiteral("Unknown");
    }
}

QCoro::Task<QString> BuiltInWeatherTool::weather(QString city, std::stop_token stop) const {
    // The local copy keeps the transport alive while the coroutine is suspended. The tool itself
    // must also outlive the task, because host() reads m_defaults again after the first wait.
    auto transport = m_transport;
    // 1. The place.
    QUrl geocode(host(geocoderHostKey, defaultGeocoderHost) + QStringLiteral("/v1/search"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("name"), city);
    q.addQueryItem(QStringLiteral("count"), QStringLiteral("1"));
    geocode.setQuery(q);
    network::HttpRequest placeRequest;
    placeRequest.url = geocode;
    placeRequest.maxBodyBytes = maxReplyBytes;
    auto placeFetch = transport->data(placeRequest, stop);
    const auto placeReply = co_await std::move(placeFetch);
    if (placeReply.response.status != 200)
        throw std::runtime_error("the geocoder answered " + std::to_string(placeReply.response.status));
    const Json places = text::readJson(placeReply.body.toStdString()).value();  // not JSON: thrown
    // The temporary object passed here may die at once: arrayOrEmpty finds no "x" in it and
    // returns its own static array, not a reference into the argument.
    const Json &results = places.is_object() ? arrayOrEmpty(places, "results") : arrayOrEmpty(Json::object(), "x");
    if (results.empty()) throw std::runtime_error("no place of that name");
    const Json &place = results.front();
    // Finding no place throws above, but a place without numeric coordinates returns an error
    // object as a normal result. The contains() tests must come first, since operator[] on a const
    // object requires the key to exist.
    if (!place.is_object() || !place.contains("latitude") || !place["latitude"].is_number() ||
        !place.contains("longitude") || !place["longitude"].is_number())
        co_return ToolResultJSON::encode(
            Json{{"error", (QStringLiteral("Could not find location for '") + city + QLatin1Char('\'')).toStdString()}});
    const double latitude = place["latitude"].get<double>();
    const double longitude = place["longitude"].get<double>();
    // The geocoder's spelling wins over what the caller typed; the typed name is used when the
    // reply has none.
    const QString name = place.contains("name") && place["name"].is_string()
                             ? QString::fromStdString(place["name"].get<std::string>()) : city;
    const QString country = place.contains("country_code") && place["country_code"].is_string()
                                ? QString::fromStdString(place["country_code"].get<std::string>()) : QString();

    // 2. The forecast.
    const QUrl forecast(host(forecastHostKey, defaultForecastHost) + QStringLiteral("/v1/forecast?latitude=") +
                        shortest(latitude) + QStringLiteral("&longitude=") + shortest(longitude) +
                        QStringLiteral("&current=temperature_2m,relative_humidity_2m,apparent_temperature,weather_code,"
                                       "wind_speed_10m&daily=weather_code,temperature_2m_max,temperature_2m_min,"
                                       "precipitation_sum&timezone=auto&forecast_days=5"));
    if (!forecast.isValid()) co_return QStringLiteral("{\"error\": \"Invalid weather URL\"}");
    network::HttpRequest request;
    request.url = forecast;
    request.maxBodyBytes = maxReplyBytes;
    auto fetch = transport->data(request, stop);
    const auto reply = co_await std::move(fetch);
    const Json data = text::readJson(reply.body.toStdString()).value();
    if (!data.is_object() || !data.contains("current") || !data["current"].is_object() || !data.contains("daily") ||
        !data["daily"].is_object())
        co_return QStringLiteral("{\"error\": \"Failed to parse weather data\"}");
    // These references point into data, which lives in the coroutine frame until the result has
    // been built.
    const Json &current = data["current"];
    const Json &daily = data["daily"];
    const Json &times = arrayOrEmpty(daily, "time");
    const Json &highs = arrayOrEmpty(daily, "temperature_2m_max");
    const Json &lows = arrayOrEmpty(daily, "temperature_2m_min");
    const Json &rain = arrayOrEmpty(daily, "precipitation_sum");
    const Json &codes = arrayOrEmpty(daily, "weather_code");
    // The arrays are separate and may differ in length or hold nulls; both cases read as 0.0
    // instead of failing.
    auto at = [](const Json &a, size_t i) { return i < a.size() && a[i].is_number() ? a[i].get<double>() : 0.0; };
    Json days = Json::array();
    // The dates decide how many days there are. With five dates and three highs, five days come
    // out and the last two have a high of 0.
    for (size_t i = 0; i < times.size() && i < 5; ++i) {
        days.push_back({{"date", times[i].is_string() ? times[i].get<std::string>() : std::string()},
                        {"high", at(highs, i)},
                        {"low", at(lows, i)},
                        {"condition", weatherCondition(qint64(at(codes, i))).toStdString()},
                        {"precipitation_mm", at(rain, i)}});
    }
    const Json result = {
        {"city", name.toStdString()},
        {"country", country.toStdString()},
        {"current",
         {{"temperature_c", numberOr0(current, "temperature_2m")},
          {"feels_like_c", numberOr0(current, "apparent_temperature")},
          {"humidity_percent", integerOr0(current, "relative_humidity_2m")},
          {"wind_speed_kmh", numberOr0(current, "wind_speed_10m")},
          {"condition", weatherCondition(integerOr0(current, "weather_code")).toStdString()}}},
        {"forecast", days}};
    QString out = QString::fromStdString(result.dump());  // nlohmann's objects are sorted
    // A slash can occur in JSON text only inside a string, so replacing over the whole output
    // keeps it valid: "A/B" becomes "A\/B", which parses to the same value.
    out.replace(QLatin1Char('/'), QStringLiteral("\\/"));
    co_return out;
}

}  // namespace pellix::tools
