/*
 * Builds a temporary folder of ordinary, linked, executable and launcher files, then drives the
 * citation row against it, first through the model alone and then through the QML view. Each test
 * gets a private D-Bus daemon and a Python file manager that logs what it is asked to show or
 * open, and the tests poll that log. A citation's folder id is resolved to a path by a lambda in
 * the fixture, and previews move from loading to a settled kind while events run. Setup order
 * matters: the daemon must print its address before the file manager starts, and the file manager
 * must print a line before the test connects.
 */
#include "viewfixture.h"

#include "sharedviews/knowledgesources.h"

#include <QDBusConnection>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include "support/fifofeeder.h"
#include "support/testbus.h"

#include <fcntl.h>

using namespace pellix;
using namespace std::chrono_literals;
using chat::KnowledgeCitation;
using sharedviews::KnowledgeSourceFiles;
using sharedviews::KnowledgeSourcesRowModel;

namespace {

// A real folder tree as a watched folder leaves it, with what someone planted after indexing,
// and a file manager on a private bus that records what it is asked to show.
class KnowledgeSourcesTest : public sharedviewstest::ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath("Notes");
        ASSERT_TRUE(QDir().mkpath(root + "/trip"));
        write(root + "/trip/plan.md", "# Plan\nBook the train.");
        write(root + "/Scan.PDF", "not really a pdf");
        {
            // The block ends the painter and then the writer, which completes the PDF before a
            // test reads it.
            QPdfWriter pdf(root + "/trip/guide.pdf");
            QPainter painter(&pdf);
            painter.drawText(QPointF(100, 100), QStringLiteral("Day one"));
            pdf.newPage();
            painter.drawText(QPointF(100, 100), QStringLiteral("Day two"));
        }
        write(root + "/run.md", "echo hi");
        // The owner's execute bit is the only thing that sets this file apart from an ordinary
        // note, so row 4 of the first test is refused for its mode and not for its name.
        QFile::setPermissions(root + "/run.md", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write(root + "/launch.desktop", "[Desktop Entry]\nExec=sh -c 'touch pwned'\n");
        write(dir.filePath("outside.md"), "secret");
        ASSERT_TRUE(QFile::link(dir.filePath("outside.md"), root + "/planted.md"));

        daemon.setProgram("dbus-daemon");
        daemon.setArguments(test::sessionBusArguments());
        daemon.start();
        ASSERT_TRUE(daemon.waitForStarted(5000));
        // The daemon's first output line is used as the bus address, so a whole line has to be
        // there before readLine().
        ASSERT_TRUE(test::runUntil([&] { return daemon.canReadLine(); }, 5s));
        address = QString::fromUtf8(daemon.readLine().trimmed());
        // The child gets a copy of the environment with the session address replaced, so it joins
        // the private bus and not the desktop session of whoever runs the tests.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        fileManager.setProcessEnvironment(env);
        fileManager.start("/usr/bin/python3", {QStringLiteral(PELLIX_SHAREDVIEWS_FIXTURES "/filemanager1.py"), shown});
        // The first line from the script is the sign that it is ready; a call sent earlier could
        // find nobody on the bus to answer it.
        ASSERT_TRUE(test::runUntil([&] { return fileManager.canReadLine(); }, 10s)) << fileManager.readAllStandardError().toStdString();
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "knowledge-sources-test"));
        ASSERT_TRUE(bus->isConnected());
    }
    void TearDown() override {
        // Qt keeps a named connection open while a QDBusConnection object still refers to it, so
        // this reference goes before the name is released. The daemon stops last, after its
        // clients.
        bus.reset();
        QDBusConnection::disconnectFromBus("knowledge-sources-test");
        fileManager.kill();
        fileManager.waitForFinished(5000);
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
    // Replaces whatever the file held. The parent folder must exist already, which is why SetUp
    // makes trip first.
    static void write(const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Cites a name in folder F1. Without an explicit path the address is the root joined with the
    // name, and the join does not resolve dots: "../outside.md" gives Notes/../outside.md, which
    // really points outside the root.
    KnowledgeCitation inFolder(const QString &name, std::optional<QString> fileURLPath = {}) {
        const QString path = fileURLPath.value_or(QDir(root).filePath(name));
        return {name, QUrl::fromLocalFile(path), QStringLiteral("F1"), std::nullopt, 0.9f};
    }
    // Makes a model whose resolver knows only F1; another id, such as GONE, yields nothing. The
    // resolver captures the fixture, so it must not be called after the fixture is gone.
    KnowledgeSourcesRowModel &row() {
        auto files = std::make_shared<KnowledgeSourceFiles>([this](const QString &id) -> std::optional<QString> {
            if (id == "F1") return root;
            return std::nullopt;  // a dead bookmark
        });
        return keep<KnowledgeSourcesRowModel>(files, std::make_shared<sharedviews::KnowledgeSourceDesktop>(*bus));
    }
    // A log that does not exist yet reads as an empty list, so callers can poll before the file
    // manager has written anything. Skipping empty parts drops the piece after the final newline.
    QStringList shownLines() {
        QFile f(shown);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Must stay above shown, whose initializer calls dir.filePath(); members are initialized in
    // the order they are declared.
    QTemporaryDir dir;
    QString root, address;
    QString shown = dir.filePath("shown.log");
    QProcess daemon, fileManager;
    std::unique_ptr<QDBusConnection> bus;
};

TEST_F(KnowledgeSourcesTest, OnlyACleanNameBeneathTheRootOfARegularQuietFileIsShownOrOpened) {
    auto &model = row();
    model.setCitations({
        inFolder("trip/plan.md", dir.filePath("elsewhere/plan.md")),  // 0: the root plus the name wins
        {"trip/plan.md", QUrl::fromLocalFile(root + "/trip/plan.md"), QStringLiteral("GONE"), std::nullopt, 0.8f},
        inFolder("../outside.md"),   // 2: not a clean name, and the address it falls back to is outside
        inFolder("planted.md"),      // 3: a link planted after indexing
        inFolder("run.md"),          // 4: executable
        inFolder("launch.desktop"),  // 5
        {"Scan.PDF", std::nullopt, QStringLiteral("F1"), std::nullopt, 0.5f},  // 6: no address
    });
    // A chip shows the last part of the name and keeps the whole relative name for its tooltip.
    const auto chips = model.chips();
    EXPECT_EQ(chips[0].toMap()["name"], "plan.md");
    EXPECT_EQ(chips[0].toMap()["tooltip"], "trip/plan.md");
    EXPECT_EQ(chips[0].toMap()["symbol"], "doc.text");
    EXPECT_EQ(chips[6].toMap()["symbol"], "doc.richtext") << "the extension in lower case";
    EXPECT_FALSE(chips[6].toMap()["enabled"].toBool()) << "no address, whatever its folder";
    EXPECT_EQ(KnowledgeSourceFiles::symbolFor("README"), "doc");
    EXPECT_EQ(KnowledgeSourceFiles::symbolFor("a.doc"), "doc");
    EXPECT_EQ(KnowledgeSourceFiles::symbolFor("mail.eml"), "envelope");

    // Read on the pool: loading first, the text on a later turn.
    const auto settled = [&] { return test::runUntil([&] { return model.previewKind() != "loading"; }, 10s); };
    // The loading check has to come before settled(), which runs events and so lets the result
    // arrive. No file exists at elsewhere/plan.md, so the text can only come from the root joined
    // with the name.
    model.preview(0);
    EXPECT_EQ(model.previewKind(), "loading") << "never read on this thread";
    ASSERT_TRUE(settled());
    EXPECT_EQ(model.previewKind(), "text");
    EXPECT_TRUE(model.previewText().contains("Book the train.")) << "the file beneath the root, not the citation's address";
    model.closePreview();
    EXPECT_EQ(model.previewKind(), "");
    model.preview(1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(model.previewKind(), "text") << "a dead bookmark falls back to the citation's address";
    model.closePreview();
    // Appending keeps rows 0 to 6 where they were, so the guide becomes row 7 and the scan row 8.
    // Unlike row 6, this scan has an address and can be previewed.
    model.setCitations(model.citations() + QList<KnowledgeCitation>{inFolder("trip/guide.pdf"), inFolder("Scan.PDF")});
    model.preview(7);
    ASSERT_TRUE(settled());
    EXPECT_EQ(model.previewKind(), "pdf");
    ASSERT_EQ(model.previewPages().size(), 2) << "its pages as pictures";
    // The path is kept now because the next preview replaces this one without closePreview(), and
    // the page file must be gone after that too.
    const QString page = model.previewPages().front().toLocalFile();
    EXPECT_FALSE(QImage(page).isNull());
    model.preview(8);
    ASSERT_TRUE(settled());
    EXPECT_EQ(model.previewKind(), "unavailable") << "not a PDF after all";
    EXPECT_FALSE(QFile::exists(page)) << "the pages go with their preview";
    model.closePreview();
    // The kind is still empty right after the call, not "loading", so a refusal is decided before
    // a read is started. What showInFolder() and open() did here is judged by the exact log
    // comparison below.
    for (int refused : {2, 3, 4, 5, 6}) {
        model.preview(refused);
        EXPECT_EQ(model.previewKind(), "") << refused;
        model.showInFolder(refused);
        model.open(refused);
    }

    // Waiting for the first entry before calling open() fixes the order of the two log lines.
    model.showInFolder(0);
    ASSERT_TRUE(test::runUntil([&] { return !shownLines().isEmpty(); }, 5s));
    model.open(0);
    ASSERT_TRUE(test::runUntil([&] { return shownLines().size() == 2; }, 5s));
    // Leaves time for a late, unwanted entry to reach the log before it is compared.
    test::spinFor(200ms);
    // The second entry holds "# Plan", the first line of plan.md, so it identifies the file by its
    // content and not by a path.
    EXPECT_EQ(shownLines(), (QStringList{QUrl::fromLocalFile(root + "/trip/plan.md").toString(QUrl::FullyEncoded),
                                         "open # Plan"}))
        << "ShowItems once, for the one clean file, and the portal handed the file that was checked";
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned")));
}

// What was checked is what is shown: the preview reads the descriptor the check opened, never
// the name again, so a file swapped for a link to elsewhere or for a pipe after the check is
// neither shown nor waited on.
TEST_F(KnowledgeSourcesTest, ThePreviewReadsTheCheckedDescriptorNotTheName) {
    const QString checkedPath = root + "/trip/plan.md";
    // A writer stands ready at the pipe: a read by name would show its text instead of blocking.
    const QString fifo = root + "/trip/pipe.md";
    test::FifoFeeder feeder(fifo, "from a pipe");
    ASSERT_TRUE(feeder.made());
    const QString link = root + "/trip/swapped.md";
    ASSERT_TRUE(QFile::link(dir.filePath("outside.md"), link));
    // Each round pairs a misleading name with a descriptor already open on plan.md. Reading by
    // name would give "secret" for the link and the feeder's text for the pipe.
    for (const QString &name : {link, fifo}) {
        // The name as it is now; the descriptor as the check opened it.
        sharedviews::KnowledgeSourceFile file(name, ::open(QFile::encodeName(checkedPath).constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(file.fd, 0);
        // Called directly, without a model, so the content is returned here and there is no
        // loading state to wait for.
        const auto content = KnowledgeSourcesRowModel::readPreview(file, QString(), {});
        EXPECT_EQ(content.kind, "text") << name.toStdString();
        EXPECT_TRUE(content.text.contains("Book the train.")) << name.toStdString() << ": " << content.text.toStdString();
        EXPECT_FALSE(content.text.contains("secret") || content.text.contains("pipe")) << name.toStdString();
    }
}

TEST_F(KnowledgeSourcesTest, TheRowShowsChipsOnlyWithCitationsAndPreviewsInTheWindow) {
    auto &model = row();
    show("Rectangle { color: PelColor.surfaceContent; width: 560; height: 400\n"
         "KnowledgeSourcesRow { id: r; width: 560; model: sources } }",
         {{"sources", QVariant::fromValue<QObject *>(&model)}});
    auto *strip = find("knowledge-sources");
    ASSERT_TRUE(strip);
    EXPECT_FALSE(strip->isVisible()) << "nothing, not even Sources";
    EXPECT_EQ(strip->height(), 0);

    // The second tag is written without a slash because a slash would split the name, as
    // trip/plan.md is shown as plan.md. The list comes to 2 + 12 + 1 = 15 citations, so the guide
    // is row 14. The numbered files do not exist on disk, yet they still get chips.
    QList<KnowledgeCitation> many{inFolder("trip/plan.md"), inFolder("<i>bold<i>.md")};
    for (int i = 0; i < 12; ++i) many.append(inFolder(QStringLiteral("more/file-%1.txt").arg(i)));
    many.append(inFolder("trip/guide.pdf"));
    model.setCitations(many);
    ASSERT_TRUE(test::runUntil([&] { return find("knowledge-source-13") != nullptr; }));
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(find("knowledge-source-1-name")->property("text").toString(), "<i>bold<i>.md");
    EXPECT_EQ(find("knowledge-source-1-name")->property("textFormat").toInt(), int(Qt::PlainText));
    shoot("knowledge-sources-row");

    QMetaObject::invokeMethod(find("knowledge-source-0"), "clicked");
    // The preview item may not exist until the click has been handled, so it is looked up again on
    // every poll and tested for null first.
    ASSERT_TRUE(test::runUntil([&] { return find("knowledge-source-preview-text") && find("knowledge-source-preview-text")->isVisible(); }));
    EXPECT_TRUE(test::runUntil(
        [&] { return find("knowledge-source-preview-text")->property("text").toString().contains("Book the train."); }));
    shoot("knowledge-source-preview");
    QMetaObject::invokeMethod(find("knowledge-source-preview-done"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return model.previewKind().isEmpty(); }));

    QMetaObject::invokeMethod(find("knowledge-source-14"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return find("knowledge-source-preview-pages") && find("knowledge-source-preview-pages")->isVisible(); }));
    EXPECT_TRUE(test::runUntil([&] { return find("knowledge-source-preview-pages")->height() > 100; })) << "the pages are drawn";
    shoot("knowledge-source-preview-pdf");
    // Drops the screen inside the test body, before TearDown() stops the bus and the fixture's
    // members are destroyed.
    screen.reset();
}

}  // namespace
