/*
 * Drives the chat's message list model through the life of a reply and checks which signals a view
 * would receive. Saved messages come first and the streaming reply, if there is one, is an extra
 * row after them. The tests replace the saved list or the streaming state as a whole and expect
 * the model to work out the smallest change itself: changed roles, an appended row, or a reset
 * when the lists do not line up. Signal spies count these, while a model tester watches that the
 * signals and the rows agree.
 */
#include "Pellix_Mac/chatwindow/chatmessagelistmodel.h"

#include "store/chatmessage.h"
#include "store/chatthread.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pellix;
using pellix::chatwindow::ChatMessageListModel;

namespace {

// Each call makes a new object, so a test that passes "A" twice shows that rows are matched by id
// and not by pointer.
std::shared_ptr<store::ChatMessage> message(const QString &id, store::MessageRole role, const QString &content) {
    return store::ChatMessage::make(id, role, content, store::currentDate());
}

chat::StreamingMessage streaming(const QString &id, const QString &content, const QString &thinking = {},
                                 bool isThinking = false) {
    chat::StreamingMessage m;
    m.id = id;
    m.content = content;
    m.thinkingContent = thinking;
    m.isThinking = isThinking;
    return m;
}

class ChatMessageListModelTest : public ::testing::Test {
protected:
    ChatMessageListModel model;
    // Checks the model's consistency at its signals and aborts the run on a violation. It is
    // declared after the model it watches, so it is destroyed first.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(ChatMessageListModelTest, AStreamedChangeTouchesOnlyTheLastRowAndItsChangedRoles) {
    model.setMessages({message("A", store::MessageRole::user, "hello")});
    model.setStreaming(streaming("S", "", "hmm", true));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(model.index(1).data(ChatMessageListModel::IsStreamingRole).toBool());

    // The spies start after the two setup calls, so the first row insertions are not counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.setStreaming(streaming("S", "", "hmm, let me", true));
    model.setStreaming(streaming("S", "The", "hmm, let me", false));
    model.setStreaming(streaming("S", "The", "hmm, let me", false));  // no change, no signal
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(inserted.size(), 0);
    // The arguments of dataChanged are the first index, the last index and the changed roles; row
    // 1 for both means the saved row 0 was left alone.
    for (const auto &args : changed) {
        EXPECT_EQ(args[0].toModelIndex().row(), 1);
        EXPECT_EQ(args[1].toModelIndex().row(), 1);
    }
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{ChatMessageListModel::ThinkingContentRole});
    // The second update turns the content from empty to "The" and isThinking from true to false,
    // while the thinking text stays the same and so must not be listed.
    const auto roles = changed[1][2].value<QList<int>>();
    EXPECT_TRUE(roles.contains(ChatMessageListModel::ContentRole));
    EXPECT_TRUE(roles.contains(ChatMessageListModel::IsThinkingRole));
    EXPECT_FALSE(roles.contains(ChatMessageListModel::ThinkingContentRole));
    EXPECT_EQ(model.index(1).data(ChatMessageListModel::ContentRole).toString(), QStringLiteral("The"));

    // A picture arriving changes its own role only.
    auto withPicture = streaming("S", "The", "hmm, let me", false);
    withPicture.inlineImages = {store::ChatAttachment{QStringLiteral("P1"), std::nullopt, QStringLiteral("image/png"),
                                                      QStringLiteral("aW1n"), std::nullopt}};
    model.setStreaming(withPicture);
    ASSERT_EQ(changed.size(), 3);
    EXPECT_EQ(changed[2][2].value<QList<int>>(), QList<int>{ChatMessageListModel::InlineImagesRole});
    const QVariantList pictures = model.index(1).data(ChatMessageListModel::InlineImagesRole).toList();
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].toMap().value("id").toString(), QStringLiteral("P1"));
    EXPECT_EQ(pictures[0].toMap().value("base64Data").toString(), QStringLiteral("aW1n"));
}

TEST_F(ChatMessageListModelTest, TheSavedReplyReplacesTheStreamingRowAndNewMessagesAreAppended) {
    model.setMessages({message("A", store::MessageRole::user, "hello")});
    model.setStreaming(streaming("S", "partial"));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Counts changes in the number of saved messages. Dropping the streaming row does not count;
    // going from one saved message to two does, once.
    QSignalSpy count(&model, &ChatMessageListModel::storedCountChanged);
    // The streaming row is cleared before the saved list is set, so "B" takes over row 1 in place
    // of "S".
    model.setStreaming(std::nullopt);
    model.setMessages({message("A", store::MessageRole::user, "hello"), message("B", store::MessageRole::assistant, "done")});
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(count.size(), 1);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.rowOf(QStringLiteral("B")), 1);
    // An id that has no row gives -1.
    EXPECT_EQ(model.rowOf(QStringLiteral("S")), -1);
    EXPECT_FALSE(model.index(1).data(ChatMessageListModel::IsUserRole).toBool());
    EXPECT_TRUE(model.index(0).data(ChatMessageListModel::IsUserRole).toBool());

    // A new reply's id starts a fresh row; a branch that drops a message resets the list.
    model.setStreaming(streaming("S2", ""));
    // A reply gets its row even while its content is empty: saved rows 0 and 1 put it at 2.
    EXPECT_EQ(model.rowOf(QStringLiteral("S2")), 2);
    model.setStreaming(std::nullopt);
    // Going from A, B to B alone loses the first row, which cannot be expressed as an append, so
    // one reset is expected.
    model.setMessages({message("B", store::MessageRole::assistant, "done")});
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(model.rowCount(), 1);
}

TEST_F(ChatMessageListModelTest, AnEditedSavedMessageChangesInPlace) {
    model.setMessages({message("A", store::MessageRole::user, "hello"), message("B", store::MessageRole::assistant, "x")});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The ids and their order are the same and just the content of "B" differs, so one change on
    // row 1 is expected and none for "A".
    model.setMessages({message("A", store::MessageRole::user, "hello"), message("B", store::MessageRole::assistant, "y")});
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(model.index(1).data(ChatMessageListModel::ContentRole).toString(), QStringLiteral("y"));
}

}  // namespace
