/*
 * Pins the share limits, the raw kind names and the exact JSON that ShareDocumentWriter produces.
 * transcript() builds a small document that the writer tests vary and compare as whole texts, so a
 * change in key order, spacing or omission shows up. Keys come out in alphabetical order at each
 * level without whitespace, and the document's kind decides which of its parts are written. The
 * last tests cover timestamps and the flat list of texts.
 */
#include "share/sharedocument.h"
#include "share/sharedocumentwriter.h"

#include <gtest/gtest.h>

using namespace pellix::share;

TEST(ShareDocument, DerivedLimitsHold) {
    EXPECT_EQ(ShareLimits::blobOverhead, 29);
    EXPECT_EQ(ShareLimits::maxPlaintextBytes, 2'097'123);
    // The largest blob, 2,097,123 + 29 = 2,097,152 bytes, needs 699,051 groups of three bytes, the
    // last one partly filled, and each group takes four characters.
    EXPECT_EQ(ShareLimits::maxCiphertextBase64Chars, 2'796'204);
    EXPECT_EQ(ShareLimits::maxCiphertextBase64Chars, 4 * 699'051);
    EXPECT_EQ(ShareLimits::expiryDays(), (QList<int>{1, 7, 30}));
    EXPECT_TRUE(ShareLimits::expiryDays().contains(ShareLimits::defaultExpiryDays));
}

TEST(ShareDocument, KindRawValuesAreExact) {
    EXPECT_EQ(shareKindFromRawValue("agent_pack"), ShareKind::agentPack);
    EXPECT_EQ(shareKindFromRawValue("transcript"), ShareKind::transcript);
    for (const char *bad : {"agentPack", "Transcript", ""}) EXPECT_FALSE(shareKindFromRawValue(bad).has_value()) << bad;
    EXPECT_EQ(allShareKinds(), (QList<ShareKind>{ShareKind::transcript, ShareKind::decision, ShareKind::agentPack}));
}

TEST(ShareDocument, AbsentNameDiffersFromEmptyAndErrorsCompareByCode) {
    ShareMessage a{"user", std::nullopt, "x", false};
    ShareMessage b{"user", QString(""), "x", false};
    // The values differ even though the writer leaves both an absent and an empty name out of its
    // JSON.
    EXPECT_NE(a, b);
    EXPECT_EQ(ShareOpenError{}, ShareOpenError{});
    EXPECT_EQ(ShareFormatError("bad_json"), ShareFormatError("bad_json"));
    EXPECT_NE(ShareFormatError("bad_json"), ShareFormatError("bad_utf8"));
    EXPECT_EQ(ShareFormatError("bad_json").description(), "bad_json");
}

namespace {
ShareDocument transcript(QList<ShareMessage> messages = {{"user", std::nullopt, "Hi", false}}) {
    ShareDocument d;
    d.kind = ShareKind::transcript;
    d.title = "Plan";
    d.createdAt = "2025-03-07T09:05:00Z";
    d.messages = messages;
    return d;
}
QByteArray write(const ShareDocument &d) { return ShareDocumentWriter::plaintext(d); }
}  // namespace

TEST(ShareDocumentWriter, GoldenTexts) {
    EXPECT_EQ(write(transcript()), R"({"createdAt":"2025-03-07T09:05:00Z","kind":"transcript","messages":[{"content":"Hi","role":"user"}],"title":"Plan","v":1})");
    // The braces pass an explicit empty list, not the default argument, and the "messages" key
    // stays with an empty array.
    EXPECT_EQ(write(transcript({})), R"({"createdAt":"2025-03-07T09:05:00Z","kind":"transcript","messages":[],"title":"Plan","v":1})");

    // An empty name is left out but a blank one is kept, whereas notes of only spaces are left
    // out. The pack and decision are set but not written, because the kind is still transcript.
    ShareDocument t = transcript({{"user", QString(""), "a", false}, {"assistant", QString(" "), "b", true}});
    t.notes = "   ";
    t.pack = SharePack{"P", {}, {}, {}, {}, {}};
    t.decision = ShareDecision{};
    EXPECT_EQ(write(t), R"({"createdAt":"2025-03-07T09:05:00Z","kind":"transcript","messages":[{"content":"a","role":"user"},)"
                        R"({"content":"b","name":" ","redacted":true,"role":"assistant"}],"title":"Plan","v":1})");
    t.notes = " a ";
    EXPECT_TRUE(write(t).contains(R"("notes":" a ")"));

    ShareDocument d = transcript({});
    d.kind = ShareKind::decision;
    EXPECT_EQ(write(d), R"({"createdAt":"2025-03-07T09:05:00Z","kind":"decision","messages":[],"title":"Plan","v":1})");
    // "decisions" is written even when empty, while empty key points, action items and
    // participants lose their keys.
    d.decision = ShareDecision{"S", {}, {}, {}, {}};
    EXPECT_EQ(write(d), R"({"createdAt":"2025-03-07T09:05:00Z","decision":{"decisions":[],"executiveSummary":"S"},"kind":"decision","messages":[],"title":"Plan","v":1})");
    d.decision = ShareDecision{"S", {"d1"}, {{"p", "Ann"}}, {{"do", "Bob"}}, {"Ann"}};
    EXPECT_EQ(write(d), R"({"createdAt":"2025-03-07T09:05:00Z","decision":{"actionItems":[{"assignee":"Bob","item":"do"}],"decisions":["d1"],)"
                        R"("executiveSummary":"S","keyPoints":[{"point":"p","raisedBy":"Ann"}],"participants":["Ann"]},"kind":"decision","messages":[],"title":"Plan","v":1})");

    // An agent pack drops the message it holds, and without a pack value there is no "pack" key
    // either.
    ShareDocument p = transcript({{"user", std::nullopt, "x", false}});
    p.kind = ShareKind::agentPack;
    EXPECT_EQ(write(p), R"({"createdAt":"2025-03-07T09:05:00Z","kind":"agent_pack","title":"Plan","v":1})");
    SharePackAgent agent{"A", "Be kind", QString(""), QString("#FFFFFF"), ShareModelSuggestion{"openai", "gpt-4o"}, {"web"}};
    SharePackPersona persona{"Q", "Ask", QString("sparkles"), std::nullopt};
    // The blank description is dropped, yet the agent's empty avatar name is written as "". The
    // negative turn count passes through unchanged, and the writer adds packVersion itself.
    p.pack = SharePack{"Pack", QString(" "), QString("Me"), {agent}, {persona}, SharePackTeam{"goal", -3}};
    EXPECT_EQ(write(p), R"({"createdAt":"2025-03-07T09:05:00Z","kind":"agent_pack","pack":{"agents":[{"avatarSystemImage":"",)"
                        R"("modelSuggestion":{"model":"gpt-4o","provider":"openai"},"name":"A","suggestedTools":["web"],"systemPrompt":"Be kind",)"
                        R"("themeColorHex":"#FFFFFF"}],"author":"Me","name":"Pack","packVersion":1,"personas":[{"icon":"sparkles","name":"Q",)"
                        R"("systemPrompt":"Ask"}],"team":{"goal":"goal","turns":-3}},"title":"Plan","v":1})");
}

TEST(ShareDocumentWriter, EscapesOnlyWhatJsonNeeds) {
    ShareDocument t = transcript();
    t.title = QString::fromUtf8("\x01\t\"\\\xC3\xA9/\x7F\x1F\b\f\n\r");
    EXPECT_TRUE(write(t).contains("\"title\":\"\\u0001\\t\\\"\\\\\xC3\xA9/\x7F\\u001f\\b\\f\\n\\r\"")) << write(t).constData();
}

TEST(ShareDocumentWriter, Timestamps) {
    EXPECT_EQ(ShareDocumentWriter::timestamp(qint64(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(ShareDocumentWriter::timestamp(qint64(-1)), "1969-12-31T23:59:59Z");
    // Fractions round down, not toward zero: -0.5 becomes second -1 and 1.9 becomes second 1.
    EXPECT_EQ(ShareDocumentWriter::timestamp(-0.5), "1969-12-31T23:59:59Z");
    EXPECT_EQ(ShareDocumentWriter::timestamp(1.9), "1970-01-01T00:00:01Z");
    EXPECT_EQ(ShareDocumentWriter::timestamp(qint64(951'782'400)), "2000-02-29T00:00:00Z");
    EXPECT_EQ(ShareDocumentWriter::timestamp(QDateTime::fromMSecsSinceEpoch(-500, Qt::UTC)), "1969-12-31T23:59:59Z");
    // Years past 9999 gain a fifth digit instead of being clamped.
    EXPECT_EQ(ShareDocumentWriter::timestamp(qint64(253'402'300'800)), "10000-01-01T00:00:00Z");
}

TEST(ShareDocumentWriter, AllTextsInOrder) {
    ShareDocument t = transcript({{"user", QString("Ann"), "x", false}});
    t.title = "T";
    EXPECT_EQ(ShareDocumentWriter::allTexts(t), (QStringList{"T", "Ann", "x"}));
    ShareDocument p = t;
    p.messages.clear();
    p.notes = "";
    SharePackAgent agent{"A", "pa", std::nullopt, std::nullopt, ShareModelSuggestion{"openai", "m"}, {"tool"}};
    p.pack = SharePack{"N", QString("D"), std::nullopt, {agent}, {{"Q", "pq", {}, {}}}, SharePackTeam{"g", 2}};
    // p still has the transcript kind, so pack texts are listed whatever the kind. Empty notes
    // keep their place while the absent author has none, and the model "m" appears without its
    // provider.
    EXPECT_EQ(ShareDocumentWriter::allTexts(p), (QStringList{"T", "", "N", "D", "A", "pa", "m", "tool", "Q", "pq", "g"}));
}
