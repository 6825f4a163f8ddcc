// A backup of the assembled application's library: the root's store, defaults, keychain and
// meetings folder go into one export, run on a pool thread as the export screen will run it.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotbackup.h"

#include "approotenvironment.h"
#include "backup/backupsecrets.h"
#include "backup/portablesettings.h"
#include "meetings/meetingstore.h"
#include "platform/defaults.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "text/json.h"
#include "text/textutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

// Fills a root's store, defaults, keychain and meetings store through the handles it exposes, then
// exports twice from one request object. The first export is unsealed and is read back as JSON, to
// check the counts, the links between records and the absence of the API key. The second reuses
// the request with a passphrase and the keys included, and checks what the result reports. Records
// are saved before the export starts, and the root stays alive until its launch work has settled.
TEST(AppRootBackupTest, ExportsTheRootsLibrarySettingsMeetingsAndKeys) {
    auto root = test::makeRoot();
    const QString apiKey = QStringLiteral("Rb0jQ7mG0mK8qV8fN9hWhi");
    auto &ctx = root->context();
    auto thread = store::ChatThread::make();
    thread->setId(QStringLiteral("T1"));
    thread->appendMessage(store::ChatMessage::make(QStringLiteral("M1"), store::MessageRole::user, QStringLiteral("hello"),
                                                   store::currentDate()));
    ctx.insert(thread);
    auto server = store::MCPServerConfig::make();
    server->setId(QStringLiteral("S1"));
    // The key sits in the server's arguments as well as in the keychain, so the byte search of the
    // unsealed file covers both ways it could get out.
    server->setArgs({QStringLiteral("serve"), apiKey});
    ctx.insert(server);
    ASSERT_TRUE(ctx.save().has_value());
    root->defaults()->setValue(QStringLiteral("appTheme"), QStringLiteral("dark"));
    const auto &backups = root->backup();
    ASSERT_TRUE(backups.secrets->write(QStringLiteral("openai"), apiKey));
    meetings::MeetingRecord meeting;
    meeting.id = text::makeUUIDString();
    meeting.title = QStringLiteral("Standup");
    meeting.createdAt = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(backups.meetings->save(meeting).has_value());
    // The meetings live beside the root's store, in its private data root.
    EXPECT_TRUE(backups.meetings->directory().startsWith(qEnvironmentVariable("PELLIX_DATA_ROOT")))
        << backups.meetings->directory().toStdString();

    QTemporaryDir out;
    auto request = backups.exportRequest();
    request.directory = out.path();
    request.fileName = QStringLiteral("plain.pelbackup");
    std::vector<backup::BackupProgress> progress;
    std::vector<Qt::HANDLE> threads;
    request.progress = [&](const backup::BackupProgress &p) {
        progress.push_back(p);
        // This runs on the exporter's thread and appends without a lock, so both vectors may be
        // read only after the await has returned.
        threads.push_back(QThread::currentThreadId());
    };
    auto plain = test::await(backup::BackupExporter::exportBackup(request));
    ASSERT_TRUE(plain.has_value()) << plain.error().message().toStdString();
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().stage, QStringLiteral("Done"));
    for (auto t : threads) EXPECT_NE(t, QThread::currentThreadId());

    QFile file(plain->url);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(apiKey.toUtf8()));
    const auto doc = text::readJson(bytes.toStdString());
    ASSERT_TRUE(doc && doc->is_object());
    EXPECT_EQ((*doc)["platform"], "linux");
    EXPECT_EQ((*doc)["counts"]["threads"], 1);
    EXPECT_EQ((*doc)["counts"]["messages"], 1);
    EXPECT_EQ((*doc)["messages"][0]["threadId"], "T1");
    EXPECT_EQ((*doc)["counts"]["meetings"], 1);
    EXPECT_EQ((*doc)["meetings"][0]["title"], "Standup");
    EXPECT_EQ((*doc)["prefs"]["appTheme"], "dark");
    EXPECT_FALSE(doc->contains("secrets"));

    // Sealed, with the keys the root's keychain holds.
    request.fileName = QStringLiteral("sealed.pelbackup");
    request.options.passphrase = QStringLiteral("a long passphrase");
    request.options.includeAPIKeys = true;
    request.options.cost = {64, 1, 1};
    // Drops the recording callback, so the second export adds nothing to the vectors.
    request.progress = {};
    auto sealed = test::await(backup::BackupExporter::exportBackup(request));
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message().toStdString();
    EXPECT_TRUE(sealed->encrypted);
    EXPECT_EQ(sealed->envelopeVersion, 2);
    // One key, the "openai" entry written above; the copy in the server's arguments does not add
    // to the count.
    EXPECT_EQ(sealed->includedAPIKeys, 1);
    // The root is destroyed at the end of this scope, so its launch work gets the chance to finish
    // first.
    EXPECT_TRUE(root->isLaunchWorkIdle() || test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

}  // namespace
