// Quitting while the in-process local model generates: the root is torn down mid-reply, again
// and again, over one private data root. Run under ASan and TSan this must stay silent.
#include "Pellix_Mac/approot.h"

#include "approotenvironment.h"
#include "chat/chatviewmodel.h"
#include "chat/chatviewmodelregistry.h"
#include "local/completionservice.h"
#include "local/localmodelcatalog.h"
#include "local/localmodelmanager.h"
#include "peers/llama/llamaserverpeer.h"
#include "platform/defaults.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "store/chatmessage.h"
#include "text/textutil.h"

#include <gtest/gtest.h>

using namespace pellix;

namespace {

TEST(AppRootQuitTest, TheRootTornDownMidReplyOnTheLocalModelFiftyTimesEndsCleanly) {
    QString why;
    const QString server = test::LlamaServerPeer::findServer(&why);
    ASSERT_FALSE(server.isEmpty()) << why.toStdString();
    const QString tiny = test::LlamaServerPeer::ensureTinyModel(server, &why);
    ASSERT_FALSE(tiny.isEmpty()) << why.toStdString();

    const auto defaults = platform::makeUserDefaults();
    QString modelId;
    {
        auto root = test::makeRoot(test::privateEnvironment(defaults));
        const auto imported = test::await(root->localModels()->importLocalFile(tiny));
        ASSERT_TRUE(imported.has_value());
        modelId = imported->id;
        root->localModels()->catalog()->setContextSize(2048, modelId);
        ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }

    QString previous;
    for (int round = 0; round < 50; ++round) {
        auto root = test::makeRoot(test::privateEnvironment(defaults));
        // The store is whole: the chat of the round before is there with the user's message.
        if (!previous.isEmpty()) {
            auto found = root->context().fetch(store::FetchDescriptor<store::ChatThread>(
                store::Predicate::equal(QStringLiteral("id"), previous)));
            ASSERT_TRUE(found.has_value());
            ASSERT_EQ(found->size(), 1u) << "round " << round;
            QStringList asked;
            for (const auto &m : (*found)[0]->messages())
                if (m->role() == store::MessageRole::user) asked << m->content();
            EXPECT_EQ(asked, QStringList{QStringLiteral("Tell me a long story about a boat called Otter.")}) << "round " << round;
        }
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(QStringLiteral("Round %1").arg(round));
        thread->setSelectedProviderId(QStringLiteral("local"));
        thread->setSelectedModel(modelId);
        root->context().insert(thread);
        ASSERT_TRUE(root->context().save().has_value());
        previous = thread->id();

        auto chat = root->chats().live(thread);
        chat->setInputText(QStringLiteral("Tell me a long story about a boat called Otter."));
        chat->sendMessage();
        // Mid-reply: the model is loaded and its first words have come back.
        ASSERT_TRUE(test::runUntil([&] { return !chat->streamingContent().isEmpty(); }, test::localRunLimit))
            << "round " << round << ": " << chat->isGenerating();
        ASSERT_TRUE(chat->isGenerating()) << "round " << round;
        // Quitting: the window's view models go with the root, the reply still running, and no
        // turn of the event loop comes after the last one before the process ends. Nothing of
        // llama.cpp may run by then: a thread still generating crashed the process at exit.
        const std::shared_ptr<local::CompletionThreads> completions = root->localCompletions();
        ASSERT_TRUE(completions);
        EXPECT_GE(completions->running(), 1) << "round " << round << ": the reply runs on its thread";
        chat.reset();
        thread.reset();
        root.reset();
        EXPECT_EQ(completions->running(), 0) << "round " << round;
    }
}

}  // namespace
