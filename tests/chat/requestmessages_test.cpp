#include "chat/requestmessages.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pellix;
using pellix::chat::MessageList;

namespace {

struct MessageSpec {
    QString role;
    QString content;
    qint64 time;          // microseconds
    int attachmentCount;  // -1: no attachment text at all
};

std::shared_ptr<store::ChatMessage> makeMessage(const MessageSpec &spec) {
    auto m = store::ChatMessage::make();
    m->setId(spec.content);
    m->setRoleRaw(spec.role);
    m->setContent(spec.content);
    m->setCreatedAt(store::fromMicroseconds(spec.time));
    if (spec.attachmentCount >= 0) {
        QList<store::ChatAttachment> list;
        for (int i = 0; i < spec.attachmentCount; ++i)
            list << store::ChatAttachment(QStringLiteral("A%1").arg(i), QStringLiteral("f%1.png").arg(i),
                                          QStringLiteral("image/png"), QStringLiteral("aGVsbG8="));
        m->setAttachments(list);
    }
    return m;
}

MessageList makeList(const std::vector<MessageSpec> &specs) {
    MessageList list;
    for (const auto &s : specs) list << makeMessage(s);
    return list;
}

struct Expected {
    QString role;
    QString content;
    int attachmentCount;  // -1: nil
};

struct Case {
    const char *name;
    std::vector<MessageSpec> messages;
    qsizetype limit;
    qsizetype window;
    std::vector<Expected> expected;
};

const QString user = QStringLiteral("user");
const QString assistant = QStringLiteral("assistant");

class RequestMessagesTable : public ::testing::TestWithParam<Case> {};

TEST_P(RequestMessagesTable, convertsInChronologicalOrderWithTheAttachmentWindow) {
    const Case &c = GetParam();
    const MessageList input = makeList(c.messages);
    const auto out = chat::requestMessages(input, c.limit, c.window);
    ASSERT_EQ(out.size(), c.expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].role, c.expected[i].role);
        EXPECT_EQ(out[i].content, c.expected[i].content);
        EXPECT_FALSE(out[i].toolCallId.has_value());
        EXPECT_FALSE(out[i].toolName.has_value());
        EXPECT_FALSE(out[i].toolCalls.has_value());
        if (c.expected[i].attachmentCount < 0) {
            EXPECT_FALSE(out[i].attachments.has_value());
        } else {
            ASSERT_TRUE(out[i].attachments.has_value());
            EXPECT_EQ(int(out[i].attachments->size()), c.expected[i].attachmentCount);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestMessagesTable,
    ::testing::Values(
        Case{"emptyThread", {}, 30, 4, {}},
        Case{"limitZero", {{user, "a", 1, 1}, {assistant, "b", 2, -1}}, 0, 4, {}},
        Case{"outOfOrderSortedAndEqualTimesStable",
             {{user, "late", 30, -1}, {user, "tieFirst", 10, -1}, {assistant, "tieSecond", 10, -1}, {user, "early", 5, -1}},
             30, 4,
             {{user, "early", -1}, {user, "tieFirst", -1}, {assistant, "tieSecond", -1}, {user, "late", -1}}},
        Case{"limitKeepsTheNewest",
             {{user, "1", 1, -1}, {assistant, "2", 2, -1}, {user, "3", 3, -1}},
             2, 4,
             {{assistant, "2", -1}, {user, "3", -1}}},
        Case{"windowZeroSendsNoAttachments", {{user, "a", 1, 2}, {user, "b", 2, 1}}, 30, 0,
             {{user, "a", -1}, {user, "b", -1}}},
        Case{"windowLargerThanListSendsEveryNonAssistant",
             {{user, "a", 1, 2}, {assistant, "b", 2, 1}, {QStringLiteral("tool"), "c", 3, 1}, {user, "d", 4, 1}},
             30, 100,
             {{user, "a", 2}, {assistant, "b", -1}, {QStringLiteral("tool"), "c", 1}, {user, "d", 1}}},
        Case{"windowCoversOnlyTheNewestKept",
             {{user, "a", 1, 1}, {user, "b", 2, 1}, {user, "c", 3, 1}},
             30, 2,
             {{user, "a", -1}, {user, "b", 1}, {user, "c", 1}}},
        Case{"assistantAttachmentsNeverSent", {{assistant, "a", 1, 3}}, 30, 4, {{assistant, "a", -1}}},
        Case{"emptyAttachmentListIsNil", {{user, "a", 1, 0}, {user, "b", 2, -1}}, 30, 4,
             {{user, "a", -1}, {user, "b", -1}}},
        Case{"storedRolesPassThrough",
             {{QStringLiteral("system"), "s", 1, -1}, {QStringLiteral("weird"), "w", 2, 1}},
             30, 4,
             {{QStringLiteral("system"), "s", -1}, {QStringLiteral("weird"), "w", 1}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RequestMessages, fortyFiveMessagesOnTheSendPath) {
    std::vector<MessageSpec> specs;
    for (int i = 0; i < 45; ++i)
        specs.push_back({i % 2 == 0 ? user : assistant, QString::number(i), i, 1});
    const MessageList input = makeList(specs);
    const auto out = chat::requestMessages(input, 30, 4);
    ASSERT_EQ(out.size(), 30u);
    EXPECT_EQ(out.front().content, QStringLiteral("15"));
    EXPECT_EQ(out.back().content, QStringLiteral("44"));
    for (size_t i = 0; i < out.size(); ++i) {
        const bool inWindow = i >= 26;
        EXPECT_EQ(out[i].attachments.has_value(), inWindow && out[i].role == user) << i;
    }
    // The attachment keeps its fields.
    const auto &a = out.back().attachments->front();
    EXPECT_EQ(a.id, QStringLiteral("A0"));
    EXPECT_EQ(a.fileName, QStringLiteral("f0.png"));
    EXPECT_EQ(a.mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(a.data, QStringLiteral("aGVsbG8="));
}

TEST(RequestMessages, chronologicalLeavesTheInputAlone) {
    const MessageList input = makeList({{user, "b", 2, -1}, {user, "a", 1, -1}});
    const MessageList sorted = chat::chronological(input);
    EXPECT_EQ(input[0]->content(), QStringLiteral("b"));
    EXPECT_EQ(sorted[0]->content(), QStringLiteral("a"));
    EXPECT_EQ(sorted[1]->content(), QStringLiteral("b"));
}

// Two messages of the same instant go by id, as the context planner orders them, whatever the
// order they were stored in; otherwise a request and a plan could disagree about which came first.
TEST(RequestMessages, sameInstantGoesById) {
    const MessageList input = makeList({{user, "b", 5, -1}, {assistant, "a", 5, -1}});
    const auto out = chat::requestMessages(input, 10, 0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].content, QStringLiteral("a"));
    EXPECT_EQ(out[1].content, QStringLiteral("b"));
    const MessageList sorted = chat::chronological(input);
    EXPECT_EQ(sorted[0]->id(), QStringLiteral("a"));
}

}  // namespace
