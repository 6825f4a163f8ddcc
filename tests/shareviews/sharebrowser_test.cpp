// The open-in-browser path through a test browser set as the https handler: the browser is
// handed a file only, the file is private and holds the canonical link, and goes after a minute.
#include "shareviews/sharebrowser.h"

#include "support/qtprinters.h"
#include "support/testbrowser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pellix;
using namespace pellix::shareviews;

namespace {

const QString id = u"AbCdEfGhIjKlMnOpQrStUv"_qs;
const QString key = u"0123456789abcdefghijABCDEFGHIJ_-0123456789"_qs + u"x"_qs;

struct ShareBrowserTest : ::testing::Test {
    test::TestBrowser &browser = test::TestBrowser::shared();
    QTemporaryDir runtime;
    QString folder;
    std::vector<std::function<void()>> removals;
    const share::ShareLinks links{u"share.example.test"_qs};
    void SetUp() override {
        ASSERT_TRUE(browser.isReady());
        ASSERT_TRUE(runtime.isValid());
        browser.clear();
        folder = runtime.filePath(u"pages"_qs);
        ShareBrowser::setRemoveScheduler([this](std::function<void()> job) { removals.push_back(std::move(job)); });
    }
    void TearDown() override { ShareBrowser::setRemoveScheduler({}); }
    static int mode(const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }
    // The page the browser was handed, as a local path.
    QString handedPage() const {
        const QStringList args = browser.launches().value(0);
        if (args.size() != 1) return {};
        const QUrl url(args.front());
        return url.isLocalFile() ? url.toLocalFile() : args.front();
    }
};

TEST_F(ShareBrowserTest, TheBrowserIsHandedAPrivatePageNeverTheKey) {
    const QString canonical = u"https://share.example.test/s/"_qs + id + u"#k="_qs + key;
    ASSERT_TRUE(ShareBrowser::open(canonical, links, folder));
    ASSERT_TRUE(browser.waitForLaunches(1));
    const QStringList args = browser.launches().front();
    ASSERT_EQ(args.size(), 1);
    EXPECT_FALSE(args.front().contains(u"#k="_qs));
    EXPECT_FALSE(args.front().contains(key));
    const QString page = handedPage();
    EXPECT_TRUE(page.startsWith(folder + u"/"_qs)) << page.toStdString();
    EXPECT_EQ(mode(folder), 0700);
    EXPECT_EQ(mode(page), 0600);
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(u"<meta name=\"referrer\" content=\"no-referrer\">"_qs));
    EXPECT_TRUE(text.contains(u"<meta http-equiv=\"refresh\" content=\"0;url="_qs + canonical + u"\">"_qs)) << text.toStdString();
    EXPECT_EQ(text.count(u'\n'), 1);

    ASSERT_EQ(removals.size(), 1u);
    removals.front()();
    EXPECT_FALSE(QFileInfo::exists(page));
}

TEST_F(ShareBrowserTest, APastedLinkOpensItsCanonicalFormAndOtherTextsNothing) {
    const QString canonical = u"https://share.example.test/s/"_qs + id + u"#k="_qs + key;
    const QString pasted = u"https://share.example.test/s/"_qs + id + u"?x=1#k="_qs + key + u"&v=1"_qs;
    ASSERT_TRUE(links.parse(pasted).isValid());
    ASSERT_TRUE(ShareBrowser::open(pasted, links, folder));
    ASSERT_TRUE(browser.waitForLaunches(1));
    QFile file(handedPage());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(u"url="_qs + canonical + u"\""_qs)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"x=1"_qs) || text.contains(u"v=1"_qs));
    browser.clear();
    for (const QString &refused : {u"https://other.example.test/s/"_qs + id + u"#k="_qs + key, u"not a link"_qs,
                                   u"https://share.example.test/s/"_qs + id}) {
        EXPECT_FALSE(ShareBrowser::open(refused, links, folder)) << refused.toStdString();
    }
    EXPECT_FALSE(browser.waitForLaunches(1, 500));
}

TEST_F(ShareBrowserTest, AFolderThatIsNotPrivateIsNotUsedAndLeftOversGo) {
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QString canonical = u"https://share.example.test/s/"_qs + id + u"#k="_qs + key;
    EXPECT_FALSE(ShareBrowser::open(canonical, links, folder));
    EXPECT_TRUE(QDir(folder).isEmpty());

    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    ASSERT_TRUE(ShareBrowser::open(canonical, links, folder));
    QFile other(folder + u"/keep.txt"_qs);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    ShareBrowser::removeLeftOverPages(folder);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{u"keep.txt"_qs});
}

}  // namespace
