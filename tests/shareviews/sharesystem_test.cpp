// The clipboard copy with its minute-long life and the link without its key, on the
// in-process clipboard (the real X clipboard is sharesystem_x11_test.cpp's).
#include "shareviews/sharesystem.h"

#include "support/qtprinters.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::shareviews;

namespace {

const QString key = QString(43, QLatin1Char('A'));
const QString id = QString(22, QLatin1Char('b'));

struct ShareSystemTest : ::testing::Test {
    std::vector<std::function<void()>> jobs;
    void SetUp() override {
        ShareSystem::setClearScheduler([this](std::function<void()> job) { jobs.push_back(std::move(job)); });
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override { ShareSystem::setClearScheduler({}); }
    static std::optional<QString> clipboardText() {
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        return data && data->hasText() ? std::optional(data->text()) : std::nullopt;
    }
};

TEST_F(ShareSystemTest, ACopyHoldsTheLinkAndTheHintAndClearsOnlyItsOwnItem) {
    const QString a = u"https://s.test/s/"_qs + id + u"#k="_qs + key;
    ShareSystem::copy(a);
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), (QStringList{u"text/plain"_qs, u"x-kde-passwordManagerHint"_qs}));
    EXPECT_EQ(data->data(u"x-kde-passwordManagerHint"_qs), QByteArray("secret"));
    EXPECT_EQ(ShareSystem::pasted(), a);
    ASSERT_EQ(jobs.size(), 1u);

    // A second copy: the first clearing leaves it, the second one clears it.
    ShareSystem::copy(u"B"_qs);
    ASSERT_EQ(jobs.size(), 2u);
    jobs[0]();
    EXPECT_EQ(clipboardText(), u"B"_qs);
    jobs[1]();
    EXPECT_EQ(clipboardText(), std::nullopt);

    // Something copied since (as another application would) stays.
    ShareSystem::copy(a);
    QGuiApplication::clipboard()->setText(u"mine"_qs);
    jobs.back()();
    EXPECT_EQ(clipboardText(), u"mine"_qs);
}

TEST_F(ShareSystemTest, PastedGivesPlainTextAsItStandsOrNothing) {
    QGuiApplication::clipboard()->setText(u"  https://s.test/s/x  "_qs);
    EXPECT_EQ(ShareSystem::pasted(), u"  https://s.test/s/x  "_qs);
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(image);
    EXPECT_EQ(ShareSystem::pasted(), std::nullopt);
}

TEST_F(ShareSystemTest, WithoutKeyIsTheCanonicalLinkBeforeTheFragment) {
    const share::ShareLinks links(u"s.test"_qs);
    const QString canonical = u"https://s.test/s/"_qs + id;
    EXPECT_EQ(ShareSystem::withoutKey(canonical + u"#k="_qs + key, links), canonical);
    EXPECT_EQ(ShareSystem::withoutKey(u"https://s.test:443/s/"_qs + id + u"#k="_qs + key, links), canonical);
    EXPECT_EQ(ShareSystem::withoutKey(u"https://other.test/s/"_qs + id + u"#k="_qs + key, links), std::nullopt);
    EXPECT_EQ(ShareSystem::withoutKey(u"not a link"_qs, links), std::nullopt);
}

}  // namespace
