// The copy on a real X clipboard (a private Xvfb), read back by another client, xclip.
#include "shareviews/sharesystem.h"

#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::shareviews;
using namespace std::chrono_literals;

namespace {

struct Read {
    int exitCode = -1;
    QString out;
};

// xclip asks this process for the selection, so the event loop runs while it waits.
Read xclipOut(const QStringList &arguments) {
    QProcess xclip;
    xclip.start(u"xclip"_qs, arguments);
    const bool finished = test::runUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10s);
    if (!finished) {
        xclip.kill();
        xclip.waitForFinished();
    }
    return {finished ? xclip.exitCode() : -1, QString::fromUtf8(xclip.readAllStandardOutput())};
}

struct ShareSystemX11Test : ::testing::Test {
    std::vector<std::function<void()>> jobs;
    void SetUp() override {
        if (QGuiApplication::platformName() != u"xcb"_qs)
            GTEST_SKIP() << "needs the X server of the ShareViewsX11 entry";
        ShareSystem::setClearScheduler([this](std::function<void()> job) { jobs.push_back(std::move(job)); });
    }
    void TearDown() override { ShareSystem::setClearScheduler({}); }
};

const QString link = u"https://s.test/s/bbbbbbbbbbbbbbbbbbbbbb#k=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"_qs;

TEST_F(ShareSystemX11Test, OthersSeeTheLinkWithTheHintNotOnThePrimarySelectionAndClearedAfterTheMinute) {
    ShareSystem::copy(link);
    const Read targets = xclipOut({u"-selection"_qs, u"clipboard"_qs, u"-t"_qs, u"TARGETS"_qs, u"-o"_qs});
    ASSERT_EQ(targets.exitCode, 0);
    EXPECT_TRUE(targets.out.split(u'\n').contains(u"x-kde-passwordManagerHint"_qs)) << targets.out.toStdString();
    const Read hint = xclipOut({u"-selection"_qs, u"clipboard"_qs, u"-t"_qs, u"x-kde-passwordManagerHint"_qs, u"-o"_qs});
    EXPECT_EQ(hint.out, u"secret"_qs);
    const Read text = xclipOut({u"-selection"_qs, u"clipboard"_qs, u"-o"_qs});
    EXPECT_EQ(text.out, link);
    const Read primary = xclipOut({u"-selection"_qs, u"primary"_qs, u"-o"_qs});
    EXPECT_FALSE(primary.out.contains(u"#k="_qs));

    ASSERT_EQ(jobs.size(), 1u);
    jobs.front()();
    const Read after = xclipOut({u"-selection"_qs, u"clipboard"_qs, u"-o"_qs});
    EXPECT_NE(after.exitCode, 0);
    EXPECT_EQ(after.out, QString());
}

TEST_F(ShareSystemX11Test, WhatAnotherClientCopiedMeanwhileStays) {
    ShareSystem::copy(link);
    QProcess other;
    other.start(u"xclip"_qs, {u"-selection"_qs, u"clipboard"_qs, u"-i"_qs, u"-quiet"_qs});
    ASSERT_TRUE(other.waitForStarted());
    other.write("theirs");
    other.closeWriteChannel();
    ASSERT_TRUE(test::runUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); }, 10s));

    ASSERT_EQ(jobs.size(), 1u);
    jobs.front()();
    EXPECT_EQ(xclipOut({u"-selection"_qs, u"clipboard"_qs, u"-o"_qs}).out, u"theirs"_qs);
    other.kill();
    other.waitForFinished();
}

}  // namespace
