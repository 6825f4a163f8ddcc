// polkit through a real polkitd on a private system bus (run-with-polkitd.sh). Root is always
// authorised, so the subject is a child process run as nobody, or as daemon for the challenge.
#include "platform/polkitauthenticator.h"

#include "support/testsupport.h"

#include <QProcess>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace pellix::platform;

namespace {

class RecordingFallback final : public AppAuthenticating {
public:
    QStringList reasons;
    AppAuthAvailability availability() override { return AppAuthAvailability::credentialOnly; }
    QCoro::Task<AppAuthResult> authenticate(QString reason, std::stop_token) override {
        reasons << reason;
        co_return AppAuthResult::success;
    }
};

// A process run as another user, for polkit to look at.
struct Child {
    QProcess process;
    explicit Child(const QString &user) {
        process.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=") + user, QStringLiteral("--regid=nogroup"),
                                                  QStringLiteral("--clear-groups"), QStringLiteral("sleep"),
                                                  QStringLiteral("60")});
        process.waitForStarted();
    }
    ~Child() {
        process.kill();
        process.waitForFinished();
    }
};

struct PolkitTest : ::testing::Test {
    std::shared_ptr<RecordingFallback> pam = std::make_shared<RecordingFallback>();
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")) << "run through run-with-polkitd.sh";
        ASSERT_TRUE(QDBusConnection::systemBus().isConnected());
    }
    AppAuthResult ask(const QString &user, qint32 uid, const QString &reason) {
        Child child(user);
        // setpriv execs sleep in place: the pid is the subject's.
        pellix::test::spinFor(std::chrono::milliseconds(100));
        PolkitAuthenticator polkit({PolkitAuthenticator::Subject::ofProcess(child.process.processId(), uid),
                                    QDBusConnection::systemBus()},
                                   pam);
        return pellix::test::await(polkit.authenticate(reason));
    }
};

}  // namespace

TEST_F(PolkitTest, AuthorisedAndRefused) {
    EXPECT_EQ(ask(QStringLiteral("nobody"), 65534, QStringLiteral("Unlock Pellix")), AppAuthResult::success);
    EXPECT_EQ(ask(QStringLiteral("nobody"), 65534, QStringLiteral("Turn on app lock for Pellix")), AppAuthResult::failed);
    EXPECT_TRUE(pam->reasons.isEmpty()) << "polkit answered both";
}

TEST_F(PolkitTest, WherePolkitCannotAskPamDoes) {
    // A challenge with no agent to put it to the user.
    EXPECT_EQ(ask(QStringLiteral("daemon"), 1, QStringLiteral("Unlock Pellix")), AppAuthResult::success);
    EXPECT_EQ(pam->reasons, QStringList{"Unlock Pellix"});
    // An action that is not installed.
    EXPECT_EQ(ask(QStringLiteral("nobody"), 65534, QStringLiteral("Turn off app lock for Pellix")), AppAuthResult::success);
    EXPECT_EQ(pam->reasons, (QStringList{"Unlock Pellix", "Turn off app lock for Pellix"}));
    // No polkitd at all on the bus asked.
    PolkitAuthenticator nowhere({PolkitAuthenticator::Subject::ofThisProcess(),
                                 QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                               QStringLiteral("nowhere"))},
                                pam);
    EXPECT_EQ(pellix::test::await(nowhere.authenticate(QStringLiteral("Unlock Pellix"))), AppAuthResult::success);
    EXPECT_EQ(pam->reasons.size(), 3);
    EXPECT_EQ(nowhere.availability(), AppAuthAvailability::credentialOnly) << "a missing polkit never reads as none";
}

TEST_F(PolkitTest, RootIsNeverAskedThroughPolkit) {
    LocalAuthenticator local(pam, 0);
    EXPECT_EQ(local.prompt(), pam);
    EXPECT_EQ(pellix::test::await(local.authenticate(QStringLiteral("Unlock Pellix"))), AppAuthResult::success);
    EXPECT_EQ(pam->reasons, QStringList{"Unlock Pellix"}) << "PAM asked, though polkit would say yes to root unasked";
    LocalAuthenticator user(pam, 1000);
    EXPECT_NE(user.prompt(), pam);
}

TEST(PolkitSubject, StartTimeComesFromProcStat) {
    const auto self = PolkitAuthenticator::Subject::ofThisProcess();
    EXPECT_GT(self.startTime, 0u);
    EXPECT_EQ(self.uid, static_cast<qint32>(getuid()));
}
