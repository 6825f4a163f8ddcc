/*
 * Checks how remembered facts are turned into text for the model and wrapped in a chat message.
 * injectedContextText is compared character by character over a table of cases.
 * injectedContextMessage is then checked for using that same text, for a new id per call and for
 * leaving the remaining fields at their defaults.
 */
#include "chat/relatedinjection.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat;

namespace {

// The entry id differs from the content, so an id slipping into the text would break the exact
// comparison.
MemorySearchResult memory(const QString &content, std::optional<QString> agent) {
    MemorySearchResult r;
    r.entryId = QStringLiteral("E-") + content;
    r.content = content;
    r.similarity = 0.9;
    r.sourceAgentName = std::move(agent);
    return r;
}

}  // namespace

TEST(RelatedInjection, TextIsExact) {
    struct Case {
        const char *what;
        std::vector<MemorySearchResult> results;
        QString expected;
    };
    // Layout: the header and a blank line, one bullet line per result, then a line break and the
    // footer. Without results the middle part vanishes, which leaves three line breaks in a row. A
    // missing agent reads "(Unknown)", while a present but empty one gives "()".
    const std::vector<Case> cases{
        {"two results, one without a source",
         {memory(QStringLiteral("Likes hiking"), QStringLiteral("Coach")), memory(QStringLiteral("Lives in Oslo"), {})},
         QStringLiteral("[Relevant context from past conversations]\n\n"
                        "\u2022 (Coach) Likes hiking\n"
                        "\u2022 (Unknown) Lives in Oslo\n"
                        "\n[End of injected context]")},
        {"an empty source name is kept as it is", {memory(QStringLiteral("x"), QString())},
         QStringLiteral("[Relevant context from past conversations]\n\n\u2022 () x\n\n[End of injected context]")},
        {"content with line breaks goes in unchanged", {memory(QStringLiteral("a\nb"), QStringLiteral("N"))},
         QStringLiteral("[Relevant context from past conversations]\n\n\u2022 (N) a\nb\n\n[End of injected context]")},
        {"no results", {}, QStringLiteral("[Relevant context from past conversations]\n\n\n[End of injected context]")},
    };
    for (const auto &c : cases) EXPECT_EQ(injectedContextText(c.results), c.expected) << c.what;
}

TEST(RelatedInjection, MessageIsAPlainNewUserMessage) {
    const std::vector<MemorySearchResult> results{memory(QStringLiteral("Likes tea"), QStringLiteral("Coach"))};
    const store::Date now = store::fromMicroseconds(1'700'000'000'123'456);
    const auto first = injectedContextMessage(results, now);
    // Same results and same time as the first call, so the differing ids below must come from the
    // call itself.
    const auto second = injectedContextMessage(results, now);

    // Anchored and upper case only: the form QUuid::toString gives by default, lower case and in
    // braces, would not match.
    static const QRegularExpression upperUUID(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(upperUUID.match(first->id()).hasMatch()) << first->id().toStdString();
    EXPECT_NE(first->id(), second->id());
    EXPECT_EQ(first->roleRaw(), QStringLiteral("user"));
    EXPECT_EQ(first->content(), injectedContextText(results));
    EXPECT_EQ(first->createdAt(), now);
    EXPECT_FALSE(first->thread());

    // Compared with a newly made message instead of literal values, so the test keeps holding when
    // a default changes.
    const auto fresh = store::ChatMessage::make();
    EXPECT_EQ(first->providerType(), fresh->providerType());
    EXPECT_EQ(first->providerModel(), fresh->providerModel());
    EXPECT_EQ(first->agentName(), fresh->agentName());
    EXPECT_EQ(first->totalTokens(), fresh->totalTokens());
    EXPECT_EQ(first->isBookmarked(), fresh->isBookmarked());
    EXPECT_EQ(first->branchId(), fresh->branchId());
    EXPECT_EQ(first->variantSetId(), fresh->variantSetId());
    EXPECT_EQ(first->thinkingContent(), fresh->thinkingContent());
    EXPECT_FALSE(first->isCompactionMarker());
    EXPECT_TRUE(first->attachments().isEmpty());
}
