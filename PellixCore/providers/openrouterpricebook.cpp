#include "providers/openrouterpricebook.h"

#include "network/urlerror.h"
#include "platform/paths.h"
#include "providers/providerslogging.h"
#include "text/json.h"

#include <QDir>
#include <QFile>

#include <cmath>

namespace pellix::providers {

namespace {

// Without a gate, nothing is fetched.
class ClosedGate final : public PriceRefreshGate {
public:
    bool cloudPermitted(const QString &) const override { return false; }
    bool backgroundPermitted(const QString &) const override { return false; }
};

// A per-token price as OpenRouter writes it ("0.000003", or a number); negative values
// mark variable pricing and are no price at all.
std::optional<double> perToken(const text::Json &value) {
    double v = 0;
    if (value.is_number()) {
        v = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        v = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    return v;
}

QString normalisedId(const QString &id) { return id.trimmed().toLower(); }

}  // namespace

QString rawValue(OpenRouterPriceBook::RefreshResult::Kind kind) {
    using K = OpenRouterPriceBook::RefreshResult::Kind;
    switch (kind) {
    case K::updated: return QStringLiteral("updated");
    case K::failed: return QStringLiteral("failed");
    case K::skippedNoKey: return QStringLiteral("skippedNoKey");
    case K::skippedNoConsent: return QStringLiteral("skippedNoConsent");
    case K::skippedBackgroundCloudOff: return QStringLiteral("skippedBackgroundCloudOff");
    case K::skippedFresh: return QStringLiteral("skippedFresh");
    case K::skippedInProgress: return QStringLiteral("skippedInProgress");
    case K::notModified: return QStringLiteral("notModified");
    }
    return {};
}

OpenRouterPriceBook::OpenRouterPriceBook(std::shared_ptr<network::HttpTransport> transport, QString priceListURL,
                                         HasKey hasKey, std::shared_ptr<const PriceRefreshGate> gate, QString folder,
                                         std::shared_ptr<const platform::Clock> clock)
    : m_transport(std::move(transport)),
      m_priceListURL(std::move(priceListURL)),
      m_hasKey(std::move(hasKey)),
      m_gate(gate ? std::move(gate) : std::make_shared<ClosedGate>()),
      m_folder(std::move(folder)),
      m_clock(clock ? std::move(clock) : std::make_shared<platform::SystemClock>()) {}

QString OpenRouterPriceBook::filePath() const { return QDir(m_folder).filePath(fileName); }

std::optional<QHash<QString, OpenRouterPriceBook::Price>> OpenRouterPriceBook::parseModelList(const QByteArray &body) {
    const auto json = text::parseJson(body);
    if (!json || !json->is_object()) return std::nullopt;
    const auto data = json->find("data");
    if (data == json->end() || !data->is_array()) return std::nullopt;
    QHash<QString, Price> prices;
    for (const auto &model : *data) {
        if (!model.is_object()) continue;
        const auto id = model.find("id");
        const auto pricing = model.find("pricing");
        if (id == model.end() || !id->is_string() || pricing == model.end() || !pricing->is_object()) continue;
        const auto prompt = pricing->find("prompt");
        const auto completion = pricing->find("completion");
        if (prompt == pricing->end() || completion == pricing->end()) continue;
        const auto in = perToken(*prompt);
        const auto out = perToken(*completion);
        if (!in || !out) continue;
        const QString key = normalisedId(QString::fromStdString(id->get<std::string>()));
        if (key.isEmpty()) continue;
        prices.insert(key, Price{*in * 1'000'000.0, *out * 1'000'000.0});
    }
    return prices;
}

void OpenRouterPriceBook::loadLocked() const {
    if (m_loaded) return;
    m_loaded = true;
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly)) return;
    const auto json = text::parseJson(file.readAll());
    if (!json || !json->is_object()) {
        qCWarning(lcProviders) << "ignoring an unreadable price list file";
        return;
    }
    Saved saved;
    if (const auto at = json->find("fetchedAt"); at != json->end() && at->is_number_integer())
        saved.fetchedAtMs = at->get<qint64>();
    if (const auto tag = json->find("etag"); tag != json->end() && tag->is_string())
        saved.etag = QString::fromStdString(tag->get<std::string>());
    const auto prices = json->find("prices");
    if (prices == json->end() || !prices->is_object() || saved.fetchedAtMs <= 0) return;
    for (const auto &[id, price] : prices->items()) {
        if (!price.is_object()) continue;
        const auto in = price.find("inputPerMillion");
        const auto out = price.find("outputPerMillion");
        if (in == price.end() || out == price.end() || !in->is_number() || !out->is_number()) continue;
        saved.prices.insert(normalisedId(QString::fromStdString(id)), Price{in->get<double>(), out->get<double>()});
    }
    m_saved = std::move(saved);
}

bool OpenRouterPriceBook::saveLocked(const Saved &saved) const {
    if (!platform::DataFolders::ensurePrivateFolder(m_folder)) return false;
    text::OrderedJson prices = text::OrderedJson::object();
    QStringList ids = saved.prices.keys();
    ids.sort();
    for (const QString &id : ids) {
        const Price p = saved.prices.value(id);
        prices[id.toStdString()] = {{"inputPerMillion", p.inputPerMillion}, {"outputPerMillion", p.outputPerMillion}};
    }
    const text::OrderedJson root = {{"version", fileVersion},
                                    {"fetchedAt", saved.fetchedAtMs},
                                    {"etag", saved.etag.toStdString()},
                                    {"prices", prices}};
    const std::string bytes = text::writeCompactJson(root);
    return platform::DataFolders::writePrivateFile(filePath(), QByteArray::fromStdString(bytes)).has_value();
}

bool OpenRouterPriceBook::freshLocked(qint64 now) const {
    return m_saved && now - m_saved->fetchedAtMs <= stalenessMs;
}

std::optional<OpenRouterPriceBook::LivePrice> OpenRouterPriceBook::livePrice(const QString &modelId) const {
    std::lock_guard lock(m_mutex);
    loadLocked();
    if (!freshLocked(m_clock->nowMs())) return std::nullopt;
    const auto it = m_saved->prices.constFind(normalisedId(modelId));
    if (it == m_saved->prices.constEnd()) return std::nullopt;
    return LivePrice{*it, m_saved->fetchedAtMs};
}

std::optional<qint64> OpenRouterPriceBook::lastUpdated() const {
    std::lock_guard lock(m_mutex);
    loadLocked();
    if (!freshLocked(m_clock->nowMs())) return std::nullopt;
    return m_saved->fetchedAtMs;
}

QCoro::Task<OpenRouterPriceBook::RefreshResult> OpenRouterPriceBook::refreshIfAllowed(Origin origin) {
    using K = RefreshResult::Kind;
    static const QString provider = QStringLiteral("openrouter");
    if (m_refreshing) co_return RefreshResult::of(K::skippedInProgress);
    // Kept alive until the request ends (nothing when not owned by a shared pointer); one
    // refresh at a time from the key check on, which waits for the keychain.
    const auto keepAlive = weak_from_this().lock();
    m_refreshing = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_refreshing};

    if (!m_hasKey) co_return RefreshResult::of(K::skippedNoKey);
    auto askingForKey = m_hasKey();
    const bool hasKey = co_await std::move(askingForKey);
    if (!hasKey) co_return RefreshResult::of(K::skippedNoKey);
    if (!m_gate->cloudPermitted(provider)) co_return RefreshResult::of(K::skippedNoConsent);
    if (origin == Origin::background && !m_gate->backgroundPermitted(provider))
        co_return RefreshResult::of(K::skippedBackgroundCloudOff);

    QString etag;
    {
        std::lock_guard lock(m_mutex);
        loadLocked();
        const qint64 now = m_clock->nowMs();
        if (m_saved && now >= m_saved->fetchedAtMs && now - m_saved->fetchedAtMs < refreshIntervalMs)
            co_return RefreshResult::of(K::skippedFresh);
        if (m_saved) etag = m_saved->etag;
    }

    network::HttpRequest request;
    request.url = QUrl(m_priceListURL);
    request.headers.set("Accept", "application/json");
    if (!etag.isEmpty()) request.headers.set("If-None-Match", etag.toUtf8());
    request.totalTimeout = std::chrono::milliseconds(requestTimeoutMs);
    request.idleTimeout = std::chrono::milliseconds(requestTimeoutMs);
    request.maxBodyBytes = 64 * 1024 * 1024;

    std::optional<network::HttpDataReply> reply;
    QString failure;
    try {
        reply = co_await m_transport->data(std::move(request));
    } catch (const network::URLError &error) {
        failure = error.description();
    } catch (const std::exception &) {
        failure = QStringLiteral("Network error");
    }
    if (!reply) co_return RefreshResult::of(K::failed, failure);

    const qint64 now = m_clock->nowMs();
    if (reply->response.status == 304) {
        std::lock_guard lock(m_mutex);
        if (!m_saved) co_return RefreshResult::of(K::failed, QStringLiteral("Not modified, but no saved list"));
        // The server vouched for the saved list: it counts as fetched now.
        Saved confirmed = *m_saved;
        confirmed.fetchedAtMs = now;
        if (!saveLocked(confirmed)) qCWarning(lcProviders) << "could not save the price list";
        m_saved = std::move(confirmed);
        co_return RefreshResult::of(K::notModified);
    }
    if (reply->response.status != 200)
        co_return RefreshResult::of(K::failed, QStringLiteral("HTTP %1").arg(reply->response.status));

    auto prices = parseModelList(reply->body);
    if (!prices || prices->isEmpty())
        co_return RefreshResult::of(K::failed, QStringLiteral("The price list could not be read"));

    Saved fresh;
    fresh.fetchedAtMs = now;
    fresh.etag = QString::fromUtf8(reply->response.headers.value("ETag").value_or(QByteArray()));
    fresh.prices = std::move(*prices);
    std::lock_guard lock(m_mutex);
    if (!saveLocked(fresh)) co_return RefreshResult::of(K::failed, QStringLiteral("The price list could not be saved"));
    m_saved = std::move(fresh);
    m_loaded = true;
    co_return RefreshResult::of(K::updated);
}

ConsentPriceRefreshGate::ConsentPriceRefreshGate(std::shared_ptr<const budget::AIConsentManager> consent,
                                                 std::shared_ptr<const budget::BackgroundAIPolicy> background)
    : m_consent(std::move(consent)), m_background(std::move(background)) {}

bool ConsentPriceRefreshGate::cloudPermitted(const QString &providerId) const {
    return m_consent && m_consent->permits(providerId);
}

bool ConsentPriceRefreshGate::backgroundPermitted(const QString &providerId) const {
    return m_consent && m_background && m_background->isPermittedNow(providerId, *m_consent);
}

}  // namespace pellix::providers
