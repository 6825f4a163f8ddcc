// The error envelope reader and the error's derived rules.
#include "account/plusapierror.h"

#include "text/json.h"
#include "text/textutil.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::account;

namespace {

// Feeds raw replies to PlusErrorParsing::serverError and checks the parsed fields, then wraps the
// result in PlusAPIError::server and checks the rules derived from it. An EnvelopeCase row holds
// the inputs first and the expected outputs after them, and the Envelope suite runs its one test
// body per row. The tests after the table cover what a row can't show well: very deep nesting, the
// cut of long messages, the list of wire codes, and the texts and equality of the errors that
// don't come from a server reply.
struct EnvelopeCase {
    const char *name;
    int status;
    PlusHeaders headers;
    QByteArray body;
    // The id the client put on its request, used as the last resort when the reply carries none.
    QString sentId;
    // out
    PlusErrorCode code;
    // Taken from the first non-empty source in the order body, x-request-id header, sentId. An
    // empty string counts as absent: a body id "" with header "h-2" gives h-2, and when all three
    // are empty there is no id at all.
    std::optional<QString> requestId;
    // Whole seconds, zero or more, with blanks around the number and a plus sign allowed: " 12 "
    // gives 12 and "\t+7" gives 7. A negative number, a fraction, an HTTP date or a number too
    // large for the type gives no value rather than an error or a clamped one.
    std::optional<qint64> retryAfter;
    // Empty when the envelope could not be read, even if the body did contain a message.
    std::optional<QString> message;
    // Keeps the order of the body and skips entries without a path, so [a, none, c.d] gives two
    // paths.
    QStringList paths;
    // Follows the status for 429, 502, 503 and 504, whatever the code says, with one exception:
    // 503 with module_disabled is not worth repeating. 500 and 501 are not retryable.
    bool retryable;
    // True for a 401 even without a readable envelope, but not when the code is token_expired. A
    // 403 does not ask for a sign-in.
    bool needsSignIn;
    // Built from the status, the wire code and the request id. The server's message is left out:
    // "boom" in the first row does not show up in its text. Without an id the bracketed part is
    // dropped.
    QString description;
};

// GoogleTest finds this through the namespace of its argument, so it must stay beside the struct.
// Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const EnvelopeCase &c, std::ostream *out) { *out << c.name; }

class Envelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(Envelope, ReadsTheReplyAndDerivesTheRules) {
    const EnvelopeCase &c = GetParam();
    const PlusServerError e = PlusErrorParsing::serverError(c.status, c.headers, c.body, c.sentId);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.requestId, c.requestId);
    EXPECT_EQ(e.retryAfterSeconds, c.retryAfter);
    EXPECT_EQ(e.serverMessage, c.message);
    EXPECT_EQ(e.fieldPaths, c.paths);
    // Built from the parsed result, not from the row, so a parsing mistake also shows up in the
    // derived rules.
    const PlusAPIError error = PlusAPIError::server(e);
    EXPECT_EQ(error.isRetryable(), c.retryable);
    EXPECT_EQ(error.needsSignIn(), c.needsSignIn);
    EXPECT_EQ(error.description(), c.description);
    EXPECT_EQ(error.status(), c.status);
}

const QByteArray internal = R"({"error":{"code":"internal_error","message":"boom","requestId":"r-1"}})";

// Separates two kinds of bad code. An unfamiliar string such as "brand_new" or "FORBIDDEN" becomes
// unknown and the rest of the envelope still counts. A value of the wrong type spoils the whole
// envelope: with code 5, the message "x" and the body id "b" are dropped too, and the id comes
// from the header as h. Headers are read independently, so that row still has its retry-after of
// 3. Row names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Envelope,
    ::testing::Values(
        EnvelopeCase{"internalError", 500, {}, internal, "mac-1", PlusErrorCode::internalError, u"r-1"_qs, {}, u"boom"_qs, {},
                     false, false, "Plus API error 500 internal_error (request r-1)"},
        EnvelopeCase{"fieldPathsSkipMissing", 422, {},
                     R"({"error":{"code":"validation_error","details":{"fields":[{"path":"a"},{"x":1},{"path":"c.d"}]}}})",
                     "mac-1", PlusErrorCode::validationError, u"mac-1"_qs, {}, {}, {u"a"_qs, u"c.d"_qs}, false, false,
                     "Plus API error 422 validation_error (request mac-1)"},
        EnvelopeCase{"htmlWithHeaders", 502, {{"x-request-id", "h-9"}, {"retry-after", " 12 "}}, "<html>bad gateway</html>",
                     "mac-1", PlusErrorCode::unknown, u"h-9"_qs, 12, {}, {}, true, false,
                     "Plus API error 502 unknown (request h-9)"},
        EnvelopeCase{"retryAfterNegative", 429, {{"retry-after", "-5"}}, "", "m", PlusErrorCode::unknown, u"m"_qs, {}, {}, {},
                     true, false, "Plus API error 429 unknown (request m)"},
        EnvelopeCase{"retryAfterFraction", 429, {{"retry-after", "1.5"}}, "", "m", PlusErrorCode::unknown, u"m"_qs, {}, {}, {},
                     true, false, "Plus API error 429 unknown (request m)"},
        EnvelopeCase{"retryAfterDate", 429, {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "", "m",
                     PlusErrorCode::unknown, u"m"_qs, {}, {}, {}, true, false, "Plus API error 429 unknown (request m)"},
        EnvelopeCase{"retryAfterPlus", 429, {{"retry-after", "\t+7"}}, "", "m", PlusErrorCode::unknown, u"m"_qs, 7, {}, {},
                     true, false, "Plus API error 429 unknown (request m)"},
        EnvelopeCase{"retryAfterOverflow", 429, {{"retry-after", "99999999999999999999"}}, "", "m", PlusErrorCode::unknown,
                     u"m"_qs, {}, {}, {}, true, false, "Plus API error 429 unknown (request m)"},
        EnvelopeCase{"emptyBodyIdFallsToHeader", 400, {{"x-request-id", "h-2"}},
                     R"({"error":{"code":"invalid_request","requestId":""}})", "mac-1", PlusErrorCode::invalidRequest,
                     u"h-2"_qs, {}, {}, {}, false, false, "Plus API error 400 invalid_request (request h-2)"},
        EnvelopeCase{"allIdsEmpty", 400, {{"x-request-id", ""}}, R"({"error":{"requestId":""}})", "", PlusErrorCode::unknown,
                     {}, {}, {}, {}, false, false, "Plus API error 400 unknown"},
        EnvelopeCase{"codeOtherCase", 403, {}, R"({"error":{"code":"FORBIDDEN"}})", "m", PlusErrorCode::unknown, u"m"_qs, {},
                     {}, {}, false, false, "Plus API error 403 unknown (request m)"},
        EnvelopeCase{"codeUnknown", 403, {}, R"({"error":{"code":"brand_new"}})", "m", PlusErrorCode::unknown, u"m"_qs, {}, {},
                     {}, false, false, "Plus API error 403 unknown (request m)"},
        EnvelopeCase{"codeNumberSpoilsEnvelope", 503, {{"x-request-id", "h"}, {"retry-after", "3"}},
                     R"({"error":{"code":5,"message":"x","requestId":"b"}})", "m", PlusErrorCode::unknown, u"h"_qs, 3, {}, {},
                     true, false, "Plus API error 503 unknown (request h)"},
        EnvelopeCase{"fieldNotObjectSpoilsEnvelope", 422, {}, R"({"error":{"code":"conflict","details":{"fields":[1]}}})",
                     "m", PlusErrorCode::unknown, u"m"_qs, {}, {}, {}, false, false, "Plus API error 422 unknown (request m)"},
        EnvelopeCase{"moduleDisabled", 503, {}, R"({"error":{"code":"module_disabled"}})", "m", PlusErrorCode::moduleDisabled,
                     u"m"_qs, {}, {}, {}, false, false, "Plus API error 503 module_disabled (request m)"},
        EnvelopeCase{"unavailableOtherCode", 503, {}, R"({"error":{"code":"internal_error"}})", "m",
                     PlusErrorCode::internalError, u"m"_qs, {}, {}, {}, true, false,
                     "Plus API error 503 internal_error (request m)"},
        EnvelopeCase{"unavailableNoEnvelope", 503, {}, "", "m", PlusErrorCode::unknown, u"m"_qs, {}, {}, {}, true, false,
                     "Plus API error 503 unknown (request m)"},
        EnvelopeCase{"tokenExpired", 401, {}, R"({"error":{"code":"token_expired"}})", "m", PlusErrorCode::tokenExpired, u"m"_qs,
                     {}, {}, {}, false, false, "Plus API error 401 token_expired (request m)"},
        EnvelopeCase{"unauthenticated", 401, {}, R"({"error":{"code":"unauthenticated"}})", "m", PlusErrorCode::unauthenticated,
                     u"m"_qs, {}, {}, {}, false, true, "Plus API error 401 unauthenticated (request m)"},
        EnvelopeCase{"unauthorisedNoEnvelope", 401, {}, "", "m", PlusErrorCode::unknown, u"m"_qs, {}, {}, {}, false, true,
                     "Plus API error 401 unknown (request m)"},
        EnvelopeCase{"forbiddenNoSignIn", 403, {}, R"({"error":{"code":"forbidden"}})", "m", PlusErrorCode::forbidden, u"m"_qs,
                     {}, {}, {}, false, false, "Plus API error 403 forbidden (request m)"},
        EnvelopeCase{"rateLimitedKeepsRetry", 429, {}, R"({"error":{"code":"quota_exceeded"}})", "m",
                     PlusErrorCode::quotaExceeded, u"m"_qs, {}, {}, {}, true, false,
                     "Plus API error 429 quota_exceeded (request m)"},
        EnvelopeCase{"gatewayTimeout", 504, {}, "not json", "m", PlusErrorCode::unknown, u"m"_qs, {}, {}, {}, true, false,
                     "Plus API error 504 unknown (request m)"},
        EnvelopeCase{"notImplemented", 501, {}, "", "m", PlusErrorCode::unknown, u"m"_qs, {}, {}, {}, false, false,
                     "Plus API error 501 unknown (request m)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EnvelopeBounds, ADeeplyNestedBodyIsNoEnvelopeAndKeepsTheHeaders) {
    // 100000 open brackets would exhaust the stack of a reader that recurses without a limit. The
    // body must be given up as unreadable while the header id h still wins over the sent id m.
    const QByteArray deep = QByteArray(R"({"error":)") + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    const auto e = PlusErrorParsing::serverError(500, {{"x-request-id", "h"}}, deep, "m");
    EXPECT_EQ(e.code, PlusErrorCode::unknown);
    EXPECT_EQ(e.requestId, u"h"_qs);
}

TEST(EnvelopeBounds, MessagesAreCutAtTwoHundredCharactersNeverInsideOne) {
    const QString latin(250, u'a');
    QString emoji;
    // Each of these is three code points and five UTF-16 units, so 200 characters are 1000 units
    // of QString. A cut counted in units or code points would leave fewer characters or end inside
    // one.
    for (int i = 0; i < 250; ++i) emoji += QStringLiteral("👩‍🚀");  // one character, several code points
    for (const QString &message : {latin, emoji}) {
        const text::Json body = {{"error", {{"code", "conflict"}, {"message", message.toStdString()}}}};
        const auto e = PlusErrorParsing::serverError(409, {}, QByteArray::fromStdString(body.dump()), "m");
        ASSERT_TRUE(e.serverMessage);
        EXPECT_EQ(text::graphemeCount(*e.serverMessage), 200);
        // The kept part must be an unchanged beginning of the message, with no ellipsis added.
        EXPECT_TRUE(message.startsWith(*e.serverMessage));
    }
}

TEST(PlusErrorCodes, WireCodesAndContract) {
    const auto &all = PlusErrorCodes::allCases();
    const auto &contract = PlusErrorCodes::contractCodes();
    EXPECT_EQ(all.size(), 25);
    EXPECT_EQ(contract.size(), all.size() - 1);
    EXPECT_FALSE(contract.contains(PlusErrorCode::unknown));
    // Fails if two codes share a wire string or one is left out of the reverse lookup.
    for (PlusErrorCode code : all) EXPECT_EQ(PlusErrorCodes::fromRawValue(PlusErrorCodes::rawValue(code)), code);
    EXPECT_EQ(PlusErrorCodes::rawValue(PlusErrorCode::tooManyStreams), u"too_many_streams");
    EXPECT_EQ(PlusErrorCodes::fromWire(std::nullopt), PlusErrorCode::unknown);
    // Wire codes are matched exactly: the leading blank is not trimmed, so a known code is still
    // not recognised.
    EXPECT_EQ(PlusErrorCodes::fromWire(u" conflict"_qs), PlusErrorCode::unknown);
}

TEST(PlusAPIErrorTexts, EveryCaseAndEquality) {
    using network::URLErrorKind;
    EXPECT_EQ(PlusAPIError::network(URLErrorKind::timedOut).description(), u"Plus API unreachable (URLError -1001)");
    // With no known kind the text falls back to -1, so it has the same form in both cases.
    EXPECT_EQ(PlusAPIError::network(std::nullopt).description(), u"Plus API unreachable (URLError -1)");
    EXPECT_EQ(PlusAPIError::malformedResponse(u"r"_qs).description(), u"Plus API returned an unreadable response (request r)");
    EXPECT_EQ(PlusAPIError::malformedResponse(std::nullopt).description(), u"Plus API returned an unreadable response");
    EXPECT_EQ(PlusAPIError::tooLarge(true).description(), u"Request body over the client cap");
    EXPECT_EQ(PlusAPIError::tooLarge(false).description(), u"Response body over the client cap");
    EXPECT_EQ(PlusAPIError::notSignedIn().description(), u"Not signed in");
    EXPECT_EQ(PlusAPIError::endpointRefused().description(), u"Request refused: not the configured Plus endpoint");
    // Even a cancelled request counts as retryable here, so a caller that cancelled on purpose has
    // to stop by itself.
    EXPECT_TRUE(PlusAPIError::network(URLErrorKind::cancelled).isRetryable());
    EXPECT_TRUE(PlusAPIError::notSignedIn().needsSignIn());
    // The same kind is not enough for equality: the request and response sides are different
    // errors.
    EXPECT_FALSE(PlusAPIError::tooLarge(true) == PlusAPIError::tooLarge(false));
    EXPECT_TRUE(PlusAPIError::tooLarge(false) == PlusAPIError::tooLarge(false));
    PlusServerError a{500, PlusErrorCode::internalError, u"1"_qs, {}, {}, {}};
    PlusServerError b = a;
    // Just the request id differs, which shows that equality covers the whole server error and not
    // only status and code.
    b.requestId = u"2"_qs;
    EXPECT_FALSE(PlusAPIError::server(a) == PlusAPIError::server(b));
    const std::pair<URLErrorKind, int> numbers[] = {
        {URLErrorKind::cancelled, -999},           {URLErrorKind::badURL, -1000},
        {URLErrorKind::timedOut, -1001},           {URLErrorKind::cannotFindHost, -1003},
        {URLErrorKind::cannotConnectToHost, -1004}, {URLErrorKind::networkConnectionLost, -1005},
        {URLErrorKind::dnsLookupFailed, -1006},    {URLErrorKind::notConnectedToInternet, -1009},
        {URLErrorKind::badServerResponse, -1011},  {URLErrorKind::secureConnectionFailed, -1200}};
    // These are the numbers of Foundation's URLError, and they appear in the error text above, so
    // renumbering the enum must not change them.
    for (const auto &[kind, number] : numbers) EXPECT_EQ(urlErrorCode(kind), number);
}

}  // namespace
