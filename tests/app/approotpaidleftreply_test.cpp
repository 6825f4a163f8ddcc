// A chat reply whose message is never saved as it was streamed: its chat deleted while it
// streams (one pass, or the second of a reply that calls a tool), the library replaced by a
// backup meanwhile, or the reply stopped and sent again before its stream let go. Whatever the
// chat keeps, the month counts every pass's reported tokens, against the loopback provider
// that bills $1.25 an answer.
#include "approotpaidcallers.h"

#include "Pellix_Mac/approotbackup.h"
#include "Pellix_Mac/approotrestore.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "backup/backupexporter.h"
#include "store/modeldeletion.h"

namespace {

class AppRootPaidLeftReply : public AppRootPaidCallers {
protected:
    void deleteChat(chat::ChatViewModel &chat) {
        store::OwnedWork *work = root->mainWindow()->services().ownedWork;
        ASSERT_NE(work, nullptr);
        test::await(store::ModelDeletion::deleteThread(chat.thread(), root->context(), *work));
    }
    // The library replaced by a backup of it taken before the chat was made.
    void replaceLibrary(const QString &file) {
        app::RestoreServices::Run run;
        run.path = file;
        run.options.mode = backup::RestoreMode::replace;
        auto result = test::await(root->backup().restore->restore(run));
        ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    }
    QString backUp() {
        auto request = root->backup().exportRequest();
        request.directory = backups.path();
        request.fileName = QStringLiteral("library.pelbackup");
        auto done = test::await(backup::BackupExporter::exportBackup(request));
        EXPECT_TRUE(done.has_value());
        return done ? done->url : QString();
    }
    QTemporaryDir backups;
};

}  // namespace

TEST_F(AppRootPaidLeftReply, EveryPassOfAReplyLeftUnsavedIsCountedInTheMonth) {
    enum class Leave {
        deleted,         // the chat is deleted while the reply streams
        deletedBetween,  // a tool-calling reply's chat is deleted during its second pass
        replaced,        // the library is replaced by a backup while the reply streams
        resent,          // the reply is stopped and the chat sent again at once
        resentBetween,   // a tool-calling reply is stopped during its second pass and sent again
    };
    struct Row {
        const char *name;
        Leave leave;
        Shape shape;  // the plain reply's (a tool-calling reply's passes are shaped below)
    };
    for (const Row &row : {
             Row{"deleted while its usage and first words are in", Leave::deleted, Shape::held},
             Row{"deleted while only its usage is in", Leave::deleted, Shape::heldBare},
             Row{"a tool reply deleted during its second pass", Leave::deletedBetween, Shape::whole},
             Row{"its library replaced by a backup", Leave::replaced, Shape::held},
             Row{"stopped and sent again", Leave::resent, Shape::held},
             Row{"a tool reply stopped during its second pass and sent again", Leave::resentBetween, Shape::whole},
         }) {
        SCOPED_TRACE(row.name);
        settle();
        const QString backup = row.leave == Leave::replaced ? backUp() : QString();
        mark();
        const int answered = provider.answers();
        const int passes = provider.toolPasses();
        const bool tools = row.leave == Leave::deletedBetween || row.leave == Leave::resentBetween;
        // A tool-calling reply's first pass calls the tool; its second reports its usage, then waits.
        if (tools) provider.shapeNext({Shape::whole, Shape::held});
        else provider.shapeNext({row.shape});
        auto chat = tools ? sendInToolChat() : sendIn(openai, gpt4o);
        ASSERT_TRUE(test::runUntil([&] { return provider.answers() >= answered + (tools ? 2 : 1); }));
        test::spinFor(400ms);  // what was sent is read
        if (row.leave == Leave::deleted || row.leave == Leave::deletedBetween) {
            deleteChat(*chat);
        } else if (row.leave == Leave::replaced) {
            replaceLibrary(backup);
        } else {
            chat->interruptGeneration();
            chat->setInputText(QStringLiteral("And eight times nine?"));
            chat->sendMessage();
            EXPECT_EQ(chatOutcome(*chat), QStringLiteral("answered"));
        }
        EXPECT_TRUE(test::runUntil([&] { return !chat->isGenerating(); }, 60s));
        settle();
        const Figures f = sinceMark();
        EXPECT_GT(f.billed, (tools ? 2 : 1) * answerUSD - 1e-6);
        EXPECT_NEAR(f.counted, f.billed, 1e-6) << "counted $" << f.counted << " of $" << f.billed << " billed, "
                                               << provider.toolPasses() - passes << " tool passes";
    }
    expectSpendIsBilled(std::numeric_limits<double>::infinity());
}
