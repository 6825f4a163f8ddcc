/*
 * Asks the account server for the feature flags, the account record and the account's deletion,
 * and decodes the replies. The client builds a call and hands it to m_caller with a decode
 * function; that function runs decodeBody on the reply's bytes and then the record's fromJson.
 * Failures to decode are thrown as PlusDecodingError, with the key at fault where there is one.
 * Flags are read strictly, while an account needs just its user id and lets its other members fall
 * back to empty or zero.
 */
#include "account/plusapiclient.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace pellix::account {

// The base class is initialised before the members, so description is still intact when
// toStdString reads it and can be moved into m_description afterwards.
PlusDecodingError::PlusDecodingError(Kind kind, QString codingPath, QString description)
    : std::runtime_error(description.toStdString()), m_kind(kind), m_codingPath(std::move(codingPath)),
      m_description(std::move(description)) {}

namespace {

// Nothing is converted: null, 1 and "true" are type mismatches, while an absent key is reported as
// keyNotFound.
bool requiredBool(const text::Json &json, const char *key) {
    const auto it = json.find(key);
    if (it == json.end()) throw PlusDecodingError(PlusDecodingError::Kind::keyNotFound, QString::fromLatin1(key), QStringLiteral("key not found"));
    if (!it->is_boolean())
        throw PlusDecodingError(PlusDecodingError::Kind::typeMismatch, QString::fromLatin1(key), QStringLiteral("expected a Boolean"));
    return it->get<bool>();
}

// A count of the "sync" object: nothing when missing or null, an error when of another type.
std::optional<qint64> optionalCount(const text::Json &sync, const char *key, bool &wrongType) {
    const auto it = sync.find(key);
    if (it == sync.end() || it->is_null()) return std::nullopt;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<quint64>();
        if (value <= quint64(std::numeric_limits<qint64>::max())) return qint64(value);
    }
    // The flag is set here but never cleared, so a caller can pass one flag through several reads
    // and test it once at the end.
    wrongType = true;
    return std::nullopt;
}

// Does no checking: the caller must know that two ASCII digits stand at that index. In "+05:30",
// index 1 gives 5 and index 4 gives 30.
int twoDigits(QStringView s, qsizetype at) { return (s[at].unicode() - u'0') * 10 + (s[at + 1].unicode() - u'0'); }

}  // namespace

PlusFlags PlusFlags::fromJson(const text::Json &json) {
    if (!json.is_object()) throw PlusDecodingError(PlusDecodingError::Kind::typeMismatch, {}, QStringLiteral("expected an object"));
    PlusFlags flags;
    // The keys are read in this order and the first bad one throws, so the error names one key
    // even when several are wrong.
    flags.syncEnabled = requiredBool(json, "syncEnabled");
    flags.sharesEnabled = requiredBool(json, "sharesEnabled");
    flags.creditsEnabled = requiredBool(json, "creditsEnabled");
    flags.agentsEnabled = requiredBool(json, "agentsEnabled");
    flags.attestationEnforced = requiredBool(json, "attestationEnforced");
    return flags;
}

// Writes the same keys that fromJson requires. A new flag has to be added in both, or a written
// object could not be read back.
text::OrderedJson PlusFlags::toJson() const {
    text::OrderedJson j = text::OrderedJson::object();
    j["syncEnabled"] = syncEnabled;
    j["sharesEnabled"] = sharesEnabled;
    j["creditsEnabled"] = creditsEnabled;
    j["agentsEnabled"] = agentsEnabled;
    j["attestationEnforced"] = attestationEnforced;
    return j;
}

PlusAccount PlusAccount::fromJson(const text::Json &json) {
    if (!json.is_object()) throw PlusDecodingError(PlusDecodingError::Kind::typeMismatch, {}, QStringLiteral("expected an object"));
    PlusAccount account;
    const auto user = json.find("userId");
    if (user == json.end()) throw PlusDecodingError(PlusDecodingError::Kind::keyNotFound, QStringLiteral("userId"), QStringLiteral("key not found"));
    if (!user->is_string())
        throw PlusDecodingError(PlusDecodingError::Kind::typeMismatch, QStringLiteral("userId"), QStringLiteral("expected a string"));
    account.userId = QString::fromStdString(user->get<std::string>());
    if (const auto created = json.find("createdAt"); created != json.end()) {
        try {
            // A null or a number throws typeMismatch here and a date alone throws dataCorrupted.
            // Both are swallowed, so a bad date does not cost the caller the whole account.
            account.createdAt = PlusAPIClient::decodeDate(*created, QStringLiteral("createdAt"));
        } catch (const PlusDecodingError &) {
        }
    }
    if (const auto sync = json.find("sync"); sync != json.end() && sync->is_object()) {
        bool wrongType = false;
        const auto used = optionalCount(*sync, "usedBytes", wrongType);
        const auto quota = optionalCount(*sync, "quotaBytes", wrongType);
        const auto records = optionalCount(*sync, "recordCount", wrongType);
        // The counts are taken together or not at all. With usedBytes 10 and quotaBytes "x" the
        // three stay 0; with usedBytes 10 and no quotaBytes the used count is 10 and the quota 0.
        if (!wrongType) {
            account.syncUsedBytes = used.value_or(0);
            account.syncQuotaBytes = quota.value_or(0);
            account.syncRecordCount = records.value_or(0);
        }
    }
    return account;
}

// The initialisers of m_caller go by position, so their order is part of the code's meaning: the
// request limit stands before the response limit. The last one hands over the function that turns
// a failed reply into a PlusServerError.
PlusAPIClient::PlusAPIClient(PlusEndpoint endpoint, std::shared_ptr<PlusIdTokenProvider> tokens,
                             std::shared_ptr<PlusHTTPTransport> transport, PlusRetryPolicy retry, QString clientTag,
                             PlusRandom random, async::SleepFunction sleep)
    : m_caller{std::move(endpoint),  std::move(tokens), std::move(transport), retry,
               std::move(clientTag), maxRequestBytes,   maxResponseBytes,     std::move(random),
               std::move(sleep),     &PlusErrorParsing::serverError} {}

text::Json PlusAPIClient::decodeBody(const QByteArray &body) {
    auto json = text::readJson(std::string_view(body.constData(), size_t(body.size())));
    if (!json) throw PlusDecodingError(PlusDecodingError::Kind::dataCorrupted, {}, QStringLiteral("not JSON"));
    // Dereferencing the holder yields an lvalue, so without the move the whole JSON tree would be
    // copied on return.
    return std::move(*json);
}

QCoro::Task<PlusFlags> PlusAPIClient::getFlags(std::stop_token stop) {
    PlusHTTPCaller::Call call{"GET", {QStringLiteral("v1"), QStringLiteral("flags")}, {}, {}, std::nullopt, false};
    // The lambda captures nothing, so it holds no reference that could go stale while the
    // coroutine is suspended.
    std::function<PlusFlags(const PlusHTTPResponse &)> decode = [](const PlusHTTPResponse &r) {
        return PlusFlags::fromJson(decodeBody(r.body));
    };
    auto result = co_await m_caller.send<PlusFlags>(std::move(call), std::move(decode), stop);
    co_return result;
}

QCoro::Task<PlusAccount> PlusAPIClient::getAccount(std::stop_token stop) {
    PlusHTTPCaller::Call call{"GET", {QStringLiteral("v1"), QStringLiteral("account")}, {}, {}, std::nullopt, true};
    std::function<PlusAccount(const PlusHTTPResponse &)> decode = [](const PlusHTTPResponse &r) {
        return PlusAccount::fromJson(decodeBody(r.body));
    };
    auto result = co_await m_caller.send<PlusAccount>(std::move(call), std::move(decode), stop);
    co_return result;
}

QCoro::Task<void> PlusAPIClient::deleteAccount(std::stop_token stop) {
    PlusHTTPCaller::Call call{"DELETE", {QStringLiteral("v1"), QStringLiteral("account")}, {}, {}, std::nullopt, true};
    // No decode function is passed, so nothing here reads the body of a successful reply.
    co_await m_caller.send(std::move(call), stop);
}

std::optional<QDateTime> PlusAPIClient::parseDate(const QString &text) {
    // Written by hand: Qt's ISO reader also takes a date alone, a space for the "T" and a
    // missing zone (as local time).
    static const QRegularExpression plain(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(Z|[+-][0-9]{2}:[0-9]{2})\\z"));
    // The extra group for the fraction pushes the zone from group 7 to group 8. The closing "\z"
    // matches at the very end alone, where "$" would also let a trailing newline through.
    static const QRegularExpression fraction(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]+)(Z|[+-][0-9]{2}:[0-9]{2})\\z"));
    auto match = plain.match(text);
    QString fractionDigits;
    QString zone;
    if (match.hasMatch()) {
        zone = match.captured(7);
    } else {
        match = fraction.match(text);
        if (!match.hasMatch()) return std::nullopt;
        fractionDigits = match.captured(7);
        zone = match.captured(8);
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // Pads to three digits, then cuts, so the fraction is truncated and not rounded: "5" becomes
    // "500" and 500 ms, "05" becomes "0500" and 50 ms, "123987" becomes 123 ms.
    const int ms = fractionDigits.isEmpty() ? 0 : (fractionDigits + QStringLiteral("00")).left(3).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), ms);
    // The patterns check digits, not ranges. This is where February 30, hour 24 and second 60 are
    // refused.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    int offsetSeconds = 0;
    if (zone != u"Z") {
        const int hours = twoDigits(zone, 1);
        const int minutes = twoDigits(zone, 4);
        if (hours > 23 || minutes > 59) return std::nullopt;
        // "+05:30" gives (5 * 60 + 30) * 60 = 19800 seconds, and "-05:30" gives -19800. Noon at
        // "+05:30" therefore comes out as 06:30 UTC.
        offsetSeconds = (hours * 60 + minutes) * 60 * (zone[0] == u'-' ? -1 : 1);
    }
    const QDateTime local(date, time, QTimeZone(offsetSeconds));
    // QTimeZone takes a narrower range of offsets than the 23:59 let through above; one beyond it
    // leaves the date-time invalid.
    if (!local.isValid()) return std::nullopt;
    return local.toUTC();
}

QDateTime PlusAPIClient::decodeDate(const text::Json &value, const QString &codingPath) {
    if (!value.is_string())
        throw PlusDecodingError(PlusDecodingError::Kind::typeMismatch, codingPath, QStringLiteral("expected a string"));
    const auto date = parseDate(QString::fromStdString(value.get<std::string>()));
    if (!date)
        throw PlusDecodingError(PlusDecodingError::Kind::dataCorrupted, codingPath, QStringLiteral("not an RFC 3339 timestamp"));
    return *date;
}

// Works on UTF-8 bytes, so an accented letter is reported because its bytes lie outside the ASCII
// ranges. An empty text gives false.
bool isUnsafeWireIdentifier(const QString &text) {
    for (const char c : text.toUtf8()) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '.' || c == '_';
        if (!allowed) return true;
    }
    return false;
}

}  // namespace pellix::account
