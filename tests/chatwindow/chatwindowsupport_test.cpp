// The chat window's small pure helpers: where a reply ran, the tools switch, the per-chat MCP
// server list and the attachment made from a generated picture.
#include "Pellix_Mac/chatwindow/chatwindowsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using pellix::chatwindow::ReplyOriginBadge;

namespace {

TEST(ReplyOriginBadge, MapsExactIdsInAnyCaseAndEverythingElseToCloud) {
    const ReplyOriginBadge device{QStringLiteral("On device"), QStringLiteral("lock.fill")};
    const ReplyOriginBadge server{QStringLiteral("Your server"), QStringLiteral("server.rack")};
    const ReplyOriginBadge cloud{QStringLiteral("Cloud"), QStringLiteral("cloud")};
    // Case is ignored but the rest of an id must match: "local " with its trailing space,
    // "my-ollama" and "custom-2" all fall through to the cloud. The one prefix rule is "lan-",
    // which needs something after it; "lan-" alone is cloud.
    const std::vector<std::pair<const char *, ReplyOriginBadge>> cases{
        {"local", device},   {"apple", device},       {"MLX", device},     {"on-device", device},
        {"OnDevice", device}, {"Ollama", server},     {"LMStudio", server}, {"LAN", server},
        {"custom", server},  {"OPENAI", cloud},       {"pellix_included", cloud},
        {"custom-2", cloud}, {"my-ollama", cloud},    {"local ", cloud},
        // A paired computer, under the id pairing gives it.
        {"lan-5e1f0a2b-1111-4222-8333-444455556666", server}, {"LAN-5E1F", server}, {"lan-", cloud}, {"plan-x", cloud},
    };
    for (const auto &[id, badge] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(chatwindow::replyOriginBadge(QString::fromLatin1(id)), badge);
    }
    // No id gives no badge at all, unlike an unknown id, which gets the cloud badge.
    EXPECT_FALSE(chatwindow::replyOriginBadge(std::nullopt));
    EXPECT_FALSE(chatwindow::replyOriginBadge(QString()));
}

TEST(ChatWindowSupport, TheToolsSwitchReadsAnAbsentChoiceAsOffAndWritesItForGood) {
    auto thread = store::ChatThread::make();
    EXPECT_FALSE(thread->useTools().has_value());
    EXPECT_FALSE(chatwindow::toolsSwitchValue(*thread));
    chatwindow::setToolsSwitch(*thread, true);
    EXPECT_TRUE(chatwindow::toolsSwitchValue(*thread));
    chatwindow::setToolsSwitch(*thread, false);
    // The stored choice has three states: absent, on and off. Switching off must store false and
    // not clear the value, or a deliberate "off" could not be told from a chat where nobody chose.
    EXPECT_EQ(thread->useTools(), std::optional<bool>(false));
}

TEST(ChatWindowSupport, AServerSwitchAddsItsIdOnceAndRemovesEveryOccurrence) {
    auto thread = store::ChatThread::make();
    EXPECT_FALSE(chatwindow::isMCPServerEnabled(*thread, QStringLiteral("A")));  // no list: nothing on
    chatwindow::setMCPServerEnabled(*thread, QStringLiteral("A"), true);
    chatwindow::setMCPServerEnabled(*thread, QStringLiteral("B"), true);
    // Switching on a server that is already on leaves the list as it is: A, B and not A, B, A.
    chatwindow::setMCPServerEnabled(*thread, QStringLiteral("A"), true);
    EXPECT_EQ(thread->enabledMCPServers(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));

    // The duplicate is written straight into the thread, because the switch itself does not add
    // one. Removing just the first A would leave the server on.
    thread->setEnabledMCPServers(QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")});
    chatwindow::setMCPServerEnabled(*thread, QStringLiteral("A"), false);
    EXPECT_EQ(thread->enabledMCPServers(), QStringList{QStringLiteral("B")});
    EXPECT_FALSE(chatwindow::isMCPServerEnabled(*thread, QStringLiteral("A")));
}

TEST(ChatWindowSupport, AGeneratedPictureBecomesAPNGAttachmentWithAFreshId) {
    // Only the first eight bytes are a PNG signature; the rest is text. With 68 characters after
    // it the input is 76 bytes, which makes 104 characters of base64, enough for a line break to
    // appear if the encoder wrapped at 76.
    const QByteArray bytes("\x89PNG\r\n\x1a\nsome bytes that need more than one line of base64 when wrapped at 76");
    const auto first = chatwindow::generatedImageAttachment(bytes);
    const auto second = chatwindow::generatedImageAttachment(bytes);
    EXPECT_EQ(first.fileName, QStringLiteral("generated_image.png"));
    EXPECT_EQ(first.mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(QByteArray::fromBase64(first.base64Data.toLatin1()), bytes);
    EXPECT_FALSE(first.base64Data.contains(QLatin1Char('\n')));
    EXPECT_FALSE(first.previewBase64.has_value());
    // Equal bytes still give different ids, so the same picture attached twice stays two
    // attachments.
    EXPECT_NE(first.id, second.id);
}

}  // namespace
