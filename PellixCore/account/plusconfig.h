#pragma once

#include "text/json.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

namespace pellix::account {

// The process environment, by name.
using PlusEnvironment = QHash<QString, QString>;
PlusEnvironment processEnvironment();

// The hosted authentication service, as the sign-in gateway reaches it.
struct PlusAuthSettings {
    QString apiKey;
    QUrl identityToolkit;  // base of "accounts:..." calls
    QUrl secureToken;      // base of the token refresh
    QString linkDomain;    // host of the e-mail sign-in links
    bool operator==(const PlusAuthSettings &) const = default;
};

// Google's OAuth code flow for installed apps.
struct PlusGoogleSettings {
    QString clientId;
    std::optional<QString> clientSecret;
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
    bool operator==(const PlusGoogleSettings &) const = default;
};

// What this installation's account tier talks to: a JSON file ("version": 1) read once per
// launch. No value is built into the program.
struct PlusDeployment {
    static constexpr const char *fileVariable = "PELLIX_PLUS_DEPLOYMENT";
    static constexpr const char *fileName = "Pellix/plus-deployment.json";

    std::optional<text::Json> enabled;  // "PellixPlusEnabled" as written, any JSON value
    std::optional<QUrl> accountServer;
    std::optional<QString> website;  // a host name
    std::optional<QString> shareHost;
    std::optional<QString> supportEmail;
    std::optional<QString> iosBundleID;
    std::optional<PlusAuthSettings> auth;
    std::optional<PlusGoogleSettings> google;

    // The file's text; the error names the file's problem or the refused field, never a value.
    static std::expected<PlusDeployment, QString> parse(const QByteArray &json);
    // The file PELLIX_PLUS_DEPLOYMENT names, else the first "Pellix/plus-deployment.json" of the
    // user's and then the system's XDG config folders; with PELLIX_DATA_ROOT set only
    // "<root>/plus-deployment.json". Empty when there is none.
    static QString locate(const PlusEnvironment &environment);
    // Locates and parses; the error is one diagnostic line.
    static std::expected<PlusDeployment, QString> load(const PlusEnvironment &environment);

    text::Json toJson() const;
};

// Whether this installation offers the account tier.
namespace PlusBuildSwitch {
inline constexpr const char *infoPlistKey = "PellixPlusEnabled";
// Absent: false; a Boolean as itself; a string trimmed of spaces and tabs (not line breaks),
// lower-cased, true for "yes", "true", "1"; a number when non-zero; anything else false.
bool parse(const std::optional<text::Json> &value);
// The switch on and a usable account server.
bool isEnabled(const PlusDeployment &deployment);
// The same for a loaded deployment; a refused one logs its one diagnostic line.
bool isEnabled(const std::expected<PlusDeployment, QString> &loaded);
}  // namespace PlusBuildSwitch

// The account tier's constants, taken from the deployment.
struct PlusConfig {
    static constexpr const char *emailLinkPathPrefix = "/__/auth/links";
    static constexpr double flagsTTL = 300;

    QUrl productionBaseURL;
    QString authLinkDomain;
    QString emailLinkContinueURL;  // "https://" + authLinkDomain + "/finishSignIn"
    std::optional<QString> iosBundleID;
    std::optional<QUrl> termsURL;    // "https://" + website + "/terms"
    std::optional<QUrl> privacyURL;  // "https://" + website + "/privacy-policy"

    static PlusConfig from(const PlusDeployment &deployment);
};

// The account server every request URL is built under.
class PlusEndpoint {
public:
    static constexpr bool developmentOverridesAllowed = false;
    static constexpr const char *overrideVariable = "PELLIX_PLUS_API_BASE_URL";

    PlusEndpoint(QUrl baseURL, bool isProduction) : m_baseURL(std::move(baseURL)), m_isProduction(isProduction) {}

    // The deployment's server; the override variable counts only where overrides are allowed.
    static PlusEndpoint current(const PlusEnvironment &environment, const PlusConfig &config);
    static PlusEndpoint production(const PlusConfig &config);
    static PlusEndpoint resolve(const std::optional<QString> &devOverride, bool devOverridesAllowed,
                                const PlusConfig &config);
    // https, or http only for the loopback hosts; no user, password, query or fragment.
    static std::optional<QUrl> checkedOverride(const QString &text);

    const QUrl &baseURL() const { return m_baseURL; }
    bool isProduction() const { return m_isProduction; }
    // Same scheme, host and effective port (443 for https, 80 for http).
    bool owns(const QUrl &url) const;
    // baseURL with each component appended as exactly one path segment; nothing when a
    // component is empty, "." or "..".
    std::optional<QUrl> url(const QStringList &components) const;

    bool operator==(const PlusEndpoint &) const = default;

private:
    QUrl m_baseURL;
    bool m_isProduction;
};

}  // namespace pellix::account
