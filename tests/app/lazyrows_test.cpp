// Long lists keep their rows' texts as the store's UTF-8 bytes and decode a row only when it is
// shown: the memory browser's cards and the image history must still read every text as it was
// saved, across the shared blocks the bytes sit in, with absent and empty texts kept apart.
#include "Pellix_Mac/imagestudio/generatedimagelistmodel.h"
#include "Pellix_Mac/memoryscreens/memorybrowserviewmodel.h"

#include "store/generatedimagerecord.h"
#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::memoryscreens;

namespace {

// Texts of every width of UTF-8: ASCII, accents, CJK, an emoji outside the BMP, and a text
// larger than one block of the shared bytes.
QString text(int i) {
    switch (i % 5) {
    case 0: return QStringLiteral("Plain note %1").arg(i);
    case 1: return QStringLiteral("Café déjà vu %1 — naïve").arg(i);
    case 2: return QStringLiteral("記憶 %1 を保存").arg(i);
    case 3: return QStringLiteral("Rocket %1 \U0001F680 launch").arg(i);
    default: return i == 2004 ? QString(70'000, QChar(u'é')) + QString::number(i) : QStringLiteral("x%1").arg(i);
    }
}

constexpr int count = 3000;  // well past one 64 KiB block of shared bytes

struct MemoryStore {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
    std::unique_ptr<store::ModelContext> context = std::move(*container->makeContext());

    MemoryStore() {
        for (int i = 0; i < count; ++i) {
            auto e = store::MemoryEntry::make();
            e->setId(QStringLiteral("M-%1-ü").arg(i));
            e->setContent(text(i));
            e->setCategory(i % 2 ? QStringLiteral("récit") : QStringLiteral("fact"));
            // Absent, empty and filled agent names and summaries.
            if (i % 3 == 1) e->setSourceAgentName(QString());
            if (i % 3 == 2) e->setSourceAgentName(text(i + 1));
            if (i % 4 == 1) e->setSummary(text(i + 2));
            e->setUpdatedAt(store::fromMicroseconds(qint64(i) * 1'000'000));
            context->insert(e);
        }
        EXPECT_TRUE(context->save().has_value());
    }
};

}  // namespace

TEST(LazyRows, SavedMemoriesReadAsTheirTextsInEveryFieldAndEveryOrder) {
    MemoryStore s;
    const auto rows = readMemoryRows(*s.context);
    ASSERT_EQ(rows.size(), size_t(count));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const MemoryRow &r = rows[size_t(i)];
        ASSERT_EQ(r.id.toString(), QStringLiteral("M-%1-ü").arg(i));
        ASSERT_EQ(r.content.toString(), text(i));
        ASSERT_EQ(r.sourceAgentName.has_value(), i % 3 != 0);
        if (r.sourceAgentName) ASSERT_EQ(r.sourceAgentName->toString(), i % 3 == 1 ? QString() : text(i + 1));
        ASSERT_EQ(r.summary.has_value(), i % 4 == 1);
        if (r.summary) ASSERT_EQ(r.summary->toString(), text(i + 2));
    }

    // The browser's cards, newest first, as QML reads them.
    MemoryBrowserViewModel browser({nullptr, s.context.get(), {}});
    MemoryCardListModel *cards = browser.entries();
    QAbstractItemModelTester tester(cards, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(cards->rowCount(), count);
    for (const int shown : {0, 1, 995, 996, count - 1}) {
        const int i = count - 1 - shown;
        SCOPED_TRACE(i);
        const QModelIndex at = cards->index(shown);
        EXPECT_EQ(at.data(MemoryCardListModel::EntryIdRole).toString(), QStringLiteral("M-%1-ü").arg(i));
        EXPECT_EQ(at.data(MemoryCardListModel::ContentRole).toString(), text(i));
        EXPECT_EQ(at.data(MemoryCardListModel::CategoryLabelRole).toString(), i % 2 ? QStringLiteral("Récit") : QStringLiteral("Fact"));
        EXPECT_EQ(at.data(MemoryCardListModel::AgentNameRole).toString(), i % 3 == 2 ? text(i + 1) : QString());
        EXPECT_EQ(at.data(MemoryCardListModel::SummaryRole).toString(), i % 4 == 1 ? text(i + 2) : QString());
    }

    // A category of accented letters narrows as its text, not by its bytes' look.
    const auto narrowed = MemoryBrowserViewModel::filtered(rows, QStringLiteral("récit"), MemoryBrowserViewModel::Sort::oldest);
    ASSERT_EQ(narrowed.size(), size_t(count / 2));
    EXPECT_EQ(narrowed.front().id, QStringLiteral("M-1-ü"));
    EXPECT_TRUE(MemoryBrowserViewModel::filtered(rows, QStringLiteral("recit"), MemoryBrowserViewModel::Sort::oldest).empty());

    // Search hits find their rows by id in the hits' order; an id not stored finds none.
    const std::vector<std::pair<QString, float>> hits{
        {QStringLiteral("M-2004-ü"), 0.9f}, {QStringLiteral("gone"), 0.8f}, {QStringLiteral("M-3-ü"), 0.7f}, {QStringLiteral("M-2004-ü"), 0.6f}};
    const auto found = rowsById(rows, hits);
    ASSERT_EQ(found.size(), hits.size());
    ASSERT_TRUE(found[0] && found[2] && found[3]);
    EXPECT_EQ(found[0]->content.toString(), text(2004));
    EXPECT_EQ(found[1], nullptr);
    EXPECT_EQ(found[2]->content.toString(), text(3));
    EXPECT_EQ(found[3], found[0]);

    // Unsaved changes are read from the objects: the same texts.
    auto pending = store::MemoryEntry::make();
    pending->setId(QStringLiteral("pending"));
    pending->setContent(text(3));
    s.context->insert(pending);
    const auto unsaved = readMemoryRows(*s.context);
    ASSERT_EQ(unsaved.size(), size_t(count + 1));
    for (int i : {1, 2004, count - 1}) EXPECT_EQ(unsaved[size_t(i)].content.toString(), text(i)) << i;
    EXPECT_EQ(unsaved.back().content.toString(), text(3));
}

TEST(LazyRows, TheImageHistoryReadsEveryPromptAndFileNameItSaved) {
    QTemporaryDir dir;
    auto container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
    auto context = std::move(*container->makeContext());
    for (int i = 0; i < count; ++i)
        context->insert(store::GeneratedImageRecord::make(
            QStringLiteral("ID-%1").arg(i), text(i), QStringLiteral("local"), QStringLiteral("placeholder"),
            QStringLiteral("Stylized (built-in)"), store::fromMicroseconds(qint64(i) * 1'000'000),
            QStringLiteral("bild-%1-ä.png").arg(i), 8, 8, false, QByteArray("png")));
    ASSERT_TRUE(context->save().has_value());

    imagestudio::GeneratedImageListModel history;
    QAbstractItemModelTester tester(&history, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(history.reload(*context));
    ASSERT_EQ(history.rowCount(), count);
    using M = imagestudio::GeneratedImageListModel;
    for (int shown = 0; shown < count; ++shown) {
        const int i = count - 1 - shown;  // newest first
        const QModelIndex at = history.index(shown);
        ASSERT_EQ(at.data(M::IdRole).toString(), QStringLiteral("ID-%1").arg(i)) << i;
        ASSERT_EQ(at.data(M::PromptRole).toString(), text(i)) << i;
        ASSERT_EQ(at.data(M::FileNameRole).toString(), QStringLiteral("bild-%1-ä.png").arg(i)) << i;
    }
    EXPECT_EQ(history.indexOf(QStringLiteral("ID-2004")), count - 1 - 2004);
    EXPECT_EQ(history.indexOf(QStringLiteral("ID-20")), count - 1 - 20);
    EXPECT_EQ(history.indexOf(QStringLiteral("ID-")), -1);
}
