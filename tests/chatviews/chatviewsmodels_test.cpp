#include "chatviews/chatcodeblock.h"
#include "chatviews/chatmarkdownblocksmodel.h"
#include "chatviews/chattablemodel.h"
#include "chatviews/policycopy.h"
#include "chatviews/compactionviews.h"
#include "chatviews/variantswitcher.h"
#include "context/contextplanner.h"
#include "markdown/markdownblockparser.h"

#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chatviews;
using markdown::MarkdownBlock;
using markdown::MarkdownBlockParser;
using markdown::RichText;
using namespace std::chrono_literals;

namespace {

// Counts how often each formula is described, to see labels computed once per header.
class CountingPresenter final : public FormulaPresenter {
public:
    QString inlineMarkup(const QString &tex) const override { return QStringLiteral("[") + tex + QStringLiteral("]"); }
    QString describe(const QString &tex) const override {
        ++described[tex];
        return QStringLiteral("said ") + tex;
    }
    mutable QHash<QString, int> described;
};

RichText withFormula(const QString &words, const QString &tex) {
    RichText t(words);
    t.append(tex, markdown::RichAttributes{{}, {}, tex});
    return t;
}

}  // namespace

TEST(ChatTableModel, CellsLabelsAndPaddingOfARaggedTable) {
    markdown::MarkdownTable table;
    table.header = {RichText(QStringLiteral("Item")), RichText(), withFormula(QStringLiteral("Price "), QStringLiteral("x^2"))};
    table.alignments = {markdown::MarkdownTable::Alignment::Leading, markdown::MarkdownTable::Alignment::Center};
    table.rows = {{RichText(QStringLiteral("a")), RichText(QStringLiteral("b"))},
                  {RichText(QStringLiteral("c")), RichText(QStringLiteral("d")), RichText(QStringLiteral("e"))},
                  {RichText(QStringLiteral("f")), RichText(QStringLiteral("g")), RichText(QStringLiteral("h")),
                   RichText(QStringLiteral("i"))}};
    CountingPresenter presenter;
    ChatTableModel model(table, presenter);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.accessibleLabel(), QStringLiteral("Table, 4 columns, 3 rows"));
    ASSERT_EQ(model.rowCount(), 16);
    const auto &cells = model.cells();
    EXPECT_TRUE(cells[3].isHeader);
    EXPECT_EQ(cells[3].accessibleLabel, QString());  // the padded header cell reads as nothing
    EXPECT_EQ(cells[1].alignment, QStringLiteral("center"));
    EXPECT_EQ(cells[2].alignment, QStringLiteral("leading"));
    EXPECT_EQ(cells[4].accessibleLabel, QStringLiteral("Row 1, column 1, Item: a"));
    EXPECT_EQ(cells[5].accessibleLabel, QStringLiteral("Row 1, column 2: b"));  // no header text
    EXPECT_EQ(cells[6].accessibleLabel, QStringLiteral("Row 1, column 3, Price  said x^2 : "));  // missing cell
    EXPECT_EQ(cells[14].accessibleLabel, QStringLiteral("Row 3, column 3, Price  said x^2 : h"));
    EXPECT_EQ(cells[2].markup, QStringLiteral("Price [x^2]"));
    // The header's formula is described once, not once per body cell of its column.
    EXPECT_EQ(presenter.described.value(QStringLiteral("x^2")), 1);

    markdown::MarkdownTable headerOnly;
    headerOnly.header = {RichText(QStringLiteral("A")), RichText(QStringLiteral("B"))};
    ChatTableModel empty(headerOnly, presenter);
    EXPECT_EQ(empty.accessibleLabel(), QStringLiteral("Table, 2 columns, 0 rows"));
    EXPECT_EQ(empty.rowCount(), 2);
}

TEST(ChatMarkdownBlocksModel, UpdatesRowsInPlaceAndSignalsOnlyChangedOnes) {
    ChatMarkdownBlocksModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QString text = QStringLiteral("# Title\n\nOne *two* <b>\n\n- [x] done\n- [ ] todo\n\n3. a\n4. b\n\n> quoted\n\n---\n");
    model.setBlocks(MarkdownBlockParser::parse(text, false));
    ASSERT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.data(model.index(0), ChatMarkdownBlocksModel::KindRole), QStringLiteral("heading"));
    EXPECT_EQ(model.data(model.index(1), ChatMarkdownBlocksModel::MarkupRole),
              QStringLiteral("One <i>two</i> &lt;b&gt;"));
    auto *tasks = qobject_cast<ChatListModel *>(model.data(model.index(2), ChatMarkdownBlocksModel::ChildRole).value<QObject *>());
    ASSERT_TRUE(tasks);
    QAbstractItemModelTester listTester(tasks, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(tasks->items()[0].markerKind, QStringLiteral("done"));
    EXPECT_EQ(tasks->items()[1].accessible, QStringLiteral("To do"));
    auto *numbers = qobject_cast<ChatListModel *>(model.data(model.index(3), ChatMarkdownBlocksModel::ChildRole).value<QObject *>());
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->items()[0].marker, QStringLiteral("3."));
    EXPECT_EQ(numbers->items()[1].marker, QStringLiteral("4."));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    auto blocks = model.blocks();
    blocks[1] = MarkdownBlock::paragraph(RichText(QStringLiteral("changed")));
    blocks.pop_back();
    model.setBlocks(blocks);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(model.rowCount(), 5);
    model.setBlocks(blocks);
    EXPECT_EQ(changed.size(), 1);  // equal blocks: nothing redrawn

    // Inserting a block before the others changes every later index.
    blocks.insert(blocks.begin(), MarkdownBlock::thematicBreak());
    model.setBlocks(blocks);
    EXPECT_EQ(changed.size(), 6);
    model.setBlocks({});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(ChatCodeBlock, LabelsCopyAndAConfirmationThatEndsTwoSecondsAfterEachPress) {
    QStringList spoken;
    setAnnouncer([&](const QString &t) { spoken.append(t); });
    ChatCodeBlock none(std::nullopt, QString());
    EXPECT_EQ(none.languageLabel(), QStringLiteral("CODE"));
    EXPECT_EQ(none.languageAccessibleLabel(), QStringLiteral("Code"));
    ChatCodeBlock python(QStringLiteral("python"), QStringLiteral("a = 1\nb = 2"));
    EXPECT_EQ(python.languageLabel(), QStringLiteral("PYTHON"));
    EXPECT_EQ(python.languageAccessibleLabel(), QStringLiteral("python code"));

    auto *mime = new QMimeData;
    mime->setImageData(QImage(2, 2, QImage::Format_RGB32));
    QGuiApplication::clipboard()->setMimeData(mime);
    python.setConfirmationMs(300);
    python.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a = 1\nb = 2"));
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasImage());
    EXPECT_EQ(spoken, QStringList{QStringLiteral("Code copied")});
    EXPECT_TRUE(python.copied());
    EXPECT_EQ(python.copyTitle(), QStringLiteral("Copied"));
    EXPECT_EQ(python.copyAccessibleLabel(), QStringLiteral("Code copied"));

    // A second press before the reset: the first press's reset still ends the look.
    pellix::test::runUntil([] { return false; }, 150ms);
    python.copy();
    ASSERT_TRUE(pellix::test::runUntil([&] { return !python.copied(); }, 2s));
    EXPECT_EQ(python.copyTitle(), QStringLiteral("Copy"));

    none.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    EXPECT_TRUE(none.copied());
    setAnnouncer({});
}

TEST(VariantSwitcher, LabelAndEnabling) {
    struct Case {
        int index, count;
        const char *label;
        bool back, forward;
    } cases[] = {{1, 2, "1/2", false, true}, {3, 3, "3/3", true, false}, {2, 3, "2/3", true, true},
                 {1, 1, "1/1", false, false}, {4, 3, "4/3", true, false}, {1000, 1001, "1000/1001", true, true}};
    for (const auto &c : cases) {
        VariantSwitcher s;
        s.setCount(c.count);
        s.setIndex(c.index);
        EXPECT_EQ(s.label(), QString::fromLatin1(c.label));
        EXPECT_EQ(s.canGoBack(), c.back) << c.label;
        EXPECT_EQ(s.canGoForward(), c.forward) << c.label;
    }
    VariantSwitcher s;
    s.setCount(3);
    s.setIndex(2);
    EXPECT_EQ(s.accessibleLabel(), QStringLiteral("Version 2 of 3"));
}

TEST(CompactionViews, ChipsFollowStateAndNotice) {
    CompactionViews v;
    EXPECT_TRUE(v.isEmpty());
    v.setRunning(true);
    v.setModel(QStringLiteral("M"));
    v.setMessageCount(37);
    EXPECT_EQ(v.runningText(), QStringLiteral("Summarising 37 earlier messages with M\u2026"));
    v.setNotice(QString());
    EXPECT_TRUE(v.hasNotice());  // an empty notice still shows its chip
    EXPECT_EQ(CompactionViews::markerSubtitle(37, QStringLiteral("M")), QStringLiteral("37 messages above \u2022 M"));
}

TEST(PolicyCopy, ReadingTopicStatesTheEnginesOwnDefaultContextSize) {
    const QString mac = PolicyCopy::readingAndSettings(PolicyCopy::Platform::mac);
    EXPECT_TRUE(mac.contains(QStringLiteral("(about 32,000 tokens if you have not chosen one)")));
    EXPECT_EQ(context::ContextBudget::defaultWorkingLimit, 32000);
    EXPECT_TRUE(mac.contains(QStringLiteral("on this Mac, with no network")));
    EXPECT_TRUE(mac.contains(QStringLiteral("\nRight-click a message you sent")));
    const QString phone = PolicyCopy::readingAndSettings(PolicyCopy::Platform::iPhone);
    EXPECT_TRUE(phone.contains(QStringLiteral("Press and hold a formula")));
    EXPECT_FALSE(mac.startsWith(QLatin1Char('\n')) || mac.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(mac.contains(QStringLiteral("shown as its source.\n\nTables, lists and code\n")));
}
