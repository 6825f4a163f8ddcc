#include "chatviews/chatcodeblock.h"
#include "chatviews/chatmarkdownblocksmodel.h"
#include "chatviews/chattablemodel.h"
#include "budget/budgetcopy.h"
#include "chatviews/policycopy.h"
#include "chatviews/richtextmarkup.h"
#include "chatviews/compactionviews.h"
#include "chatviews/variantswitcher.h"
#include "budget/approxexchangerates.h"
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
    // The brackets show in the expected markup that a formula went through the presenter and was
    // not copied as text.
    QString inlineMarkup(const QString &tex) const override { return QStringLiteral("[") + tex + QStringLiteral("]"); }
    QString describe(const QString &tex) const override {
        ++described[tex];
        return QStringLiteral("said ") + tex;
    }
    // Mutable because describe() is const in the interface but has to count its calls.
    mutable QHash<QString, int> described;
};

// Builds two runs: plain words, then a run whose text is the formula source and whose third
// attribute repeats it. That attribute marks the run as a formula; the text alone would be
// ordinary words.
RichText withFormula(const QString &words, const QString &tex) {
    RichText t(words);
    t.append(tex, markdown::RichAttributes{{}, {}, tex});
    return t;
}

}  // namespace

TEST(ChatTableModel, CellsLabelsAndPaddingOfARaggedTable) {
    // Ragged on purpose: the header has three cells, the alignments two, and the rows two, three
    // and four. The widest row sets the column count, and shorter rows and the header are padded
    // to it.
    markdown::MarkdownTable table;
    table.header = {RichText(QStringLiteral("Item")), RichText(), withFormula(QStringLiteral("Price "), QStringLiteral("x^2"))};
    table.alignments = {markdown::MarkdownTable::Alignment::Leading, markdown::MarkdownTable::Alignment::Center};
    table.rows = {{RichText(QStringLiteral("a")), RichText(QStringLiteral("b"))},
                  {RichText(QStringLiteral("c")), RichText(QStringLiteral("d")), RichText(QStringLiteral("e"))},
                  {RichText(QStringLiteral("f")), RichText(QStringLiteral("g")), RichText(QStringLiteral("h")),
                   RichText(QStringLiteral("i"))}};
    CountingPresenter presenter;
    ChatTableModel model(table, presenter);
    // In Fatal mode the tester aborts as soon as the model breaks the item model contract, so it
    // guards the whole test without further checks.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.accessibleLabel(), QStringLiteral("Table, 4 columns, 3 rows"));
    // The model is one flat list, header first and then row by row: 4 columns times 1 header and 3
    // body rows is 16. A cell's index is row * 4 + column, so cells[14] is body row 3, third
    // column (3 * 4 + 2).
    ASSERT_EQ(model.rowCount(), 16);
    const auto &cells = model.cells();
    EXPECT_TRUE(cells[3].isHeader);
    EXPECT_EQ(cells[3].accessibleLabel, QString());  // the padded header cell reads as nothing
    EXPECT_EQ(cells[1].alignment, QStringLiteral("center"));
    // The third column has no alignment of its own in the table, so it falls back to leading.
    EXPECT_EQ(cells[2].alignment, QStringLiteral("leading"));
    EXPECT_EQ(cells[4].accessibleLabel, QStringLiteral("Row 1, column 1, Item: a"));
    EXPECT_EQ(cells[5].accessibleLabel, QStringLiteral("Row 1, column 2: b"));  // no header text
    // The double space comes from the header words ending in a space and the spoken formula being
    // set off by spaces on both sides. A missing cell is still announced with its position and
    // header, with nothing after the colon.
    EXPECT_EQ(cells[6].accessibleLabel, QStringLiteral("Row 1, column 3, Price  said x^2 : "));  // missing cell
    EXPECT_EQ(cells[14].accessibleLabel, QStringLiteral("Row 3, column 3, Price  said x^2 : h"));
    EXPECT_EQ(cells[2].markup, QStringLiteral("Price [x^2]"));
    EXPECT_EQ(cells[0].plainText, QStringLiteral("Item"));
    EXPECT_EQ(cells[15].plainText, QStringLiteral("i"));
    EXPECT_EQ(cells[2].plainText, QString());  // a formula needs the markup
    EXPECT_EQ(cells[1].plainText, QString());  // so does an empty cell
    // The header's formula is described once, not once per body cell of its column.
    EXPECT_EQ(presenter.described.value(QStringLiteral("x^2")), 1);

    markdown::MarkdownTable headerOnly;
    headerOnly.header = {RichText(QStringLiteral("A")), RichText(QStringLiteral("B"))};
    ChatTableModel empty(headerOnly, presenter);
    EXPECT_EQ(empty.accessibleLabel(), QStringLiteral("Table, 2 columns, 0 rows"));
    // The header's two cells are still rows of the flat model, although the label counts 0 body
    // rows.
    EXPECT_EQ(empty.rowCount(), 2);
}

// Only a text that plain text shows as its markup does has a plain form: whitespace the markup
// folds and any style keep the markup.
TEST(RichTextMarkup, APlainFormOnlyWhereItLooksTheSame) {
    const auto styled = [](const char *text, markdown::RichAttributes attributes) {
        return RichText(QString::fromUtf8(text), attributes);
    };
    RichText twoRuns(QStringLiteral("plain "));
    twoRuns.append(QStringLiteral("bold"), {markdown::InlineIntent::StronglyEmphasized, {}, {}});
    // An empty expected string means that the text has to be drawn from its markup. An empty text
    // gives the same answer, so a caller cannot tell the two apart and has to use the markup for
    // both.
    const struct {
        RichText text;
        const char *plain;
    } cases[] = {
        {RichText(QStringLiteral("998001")), "998001"},
        {RichText(QStringLiteral("x & y < z, \u00e9t\u00e9")), "x & y < z, \u00e9t\u00e9"},
        {RichText(QStringLiteral("Read the input, 999 lines at a time.")), "Read the input, 999 lines at a time."},
        {RichText(), ""},
        {RichText(QStringLiteral("two  spaces")), ""},
        {RichText(QStringLiteral(" leading")), ""},
        {RichText(QStringLiteral("trailing ")), ""},
        {RichText(QStringLiteral("a\tb")), ""},
        {RichText(QStringLiteral("line\nbreak")), ""},
        {RichText(QStringLiteral("no\u00a0break")), ""},
        {styled("bold", {markdown::InlineIntent::StronglyEmphasized, {}, {}}), ""},
        {styled("code", {markdown::InlineIntent::Code, {}, {}}), ""},
        {styled("link", {{}, QUrl(QStringLiteral("https://example.org")), {}}), ""},
        {withFormula(QStringLiteral("area "), QStringLiteral("r^2")), ""},
        {twoRuns, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plainForm(c.text), QString::fromUtf8(c.plain)) << c.text.plainText().toStdString();
}

TEST(ChatMarkdownBlocksModel, UpdatesRowsInPlaceAndSignalsOnlyChangedOnes) {
    ChatMarkdownBlocksModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QString text = QStringLiteral("# Title\n\nOne *two* <b>\n\n- [x] done\n- [ ] todo\n\n3. a\n4. b\n\n> quoted\n\n---\n");
    // Gives six rows: heading, paragraph, bullet list with tasks, numbered list, quote and rule.
    // Rows 2 and 3 are used below for their child models.
    model.setBlocks(MarkdownBlockParser::parse(text, false));
    ASSERT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.data(model.index(0), ChatMarkdownBlocksModel::KindRole), QStringLiteral("heading"));
    // The source's own angle brackets come out escaped, so only tags made from Markdown reach the
    // rich text view.
    EXPECT_EQ(model.data(model.index(1), ChatMarkdownBlocksModel::MarkupRole),
              QStringLiteral("One <i>two</i> &lt;b&gt;"));
    auto *tasks = qobject_cast<ChatListModel *>(model.data(model.index(2), ChatMarkdownBlocksModel::ChildRole).value<QObject *>());
    ASSERT_TRUE(tasks);
    QAbstractItemModelTester listTester(tasks, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(tasks->items()[0].markerKind, QStringLiteral("done"));
    EXPECT_EQ(tasks->items()[1].accessible, QStringLiteral("To do"));
    auto *numbers = qobject_cast<ChatListModel *>(model.data(model.index(3), ChatMarkdownBlocksModel::ChildRole).value<QObject *>());
    ASSERT_TRUE(numbers);
    // Numbering starts from the number written in the source, so a list that begins at 3 is not
    // renumbered from 1.
    EXPECT_EQ(numbers->items()[0].marker, QStringLiteral("3."));
    EXPECT_EQ(numbers->items()[1].marker, QStringLiteral("4."));

    // Made after the first fill, so the counts below cover only the later updates.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // A copy, so editing it leaves the model alone until setBlocks() compares the two.
    auto blocks = model.blocks();
    blocks[1] = MarkdownBlock::paragraph(RichText(QStringLiteral("changed")));
    blocks.pop_back();
    model.setBlocks(blocks);
    // Only the edited paragraph counts here: dropping the rule at the end is a row removal and not
    // a data change.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(model.rowCount(), 5);
    model.setBlocks(blocks);
    EXPECT_EQ(changed.size(), 1);  // equal blocks: nothing redrawn

    // Inserting a block before the others changes every later index, but for row 3, a list
    // before and after: its model takes the other list's items in place.
    blocks.insert(blocks.begin(), MarkdownBlock::thematicBreak());
    model.setBlocks(blocks);
    // One signal from the first edit plus four now. Rows 0, 1, 2 and 4 get a block of another kind
    // or text, row 3 goes from numbered list to task list inside its child model, and row 5 is an
    // insertion.
    EXPECT_EQ(changed.size(), 5);
    // The same pointer as before: a view bound to this child keeps its object and sees only its
    // items change.
    EXPECT_EQ(numbers, qobject_cast<ChatListModel *>(model.data(model.index(3), ChatMarkdownBlocksModel::ChildRole).value<QObject *>()));
    EXPECT_EQ(numbers->items()[0].markerKind, QStringLiteral("done"));
    model.setBlocks({});
    EXPECT_EQ(model.rowCount(), 0);
}

// A long list or table as it streams: its model stays the same object, takes each stage in place
// (checked by the model tester), touches only its last rows, and shows what a model made from
// the whole text shows.
TEST(ChatMarkdownBlocksModel, AStreamingListOrTableIsUpdatedInPlace) {
    QString list, table = QStringLiteral("| n | v |\n|--:|---|\n");
    for (int i = 0; i < 40; ++i) {
        list += QStringLiteral("- item %1 with *x*\n").arg(i);
        table += QStringLiteral("| %1 | **v** |\n").arg(i);
    }
    // What a view reads of the child: each item's marker and markup, or each cell's markup.
    const auto shown = [](QObject *child) {
        QStringList out;
        if (auto *l = qobject_cast<ChatListModel *>(child)) {
            // While a reply streams, an item can exist before it has any content, so its blocks
            // are checked for a row before row 0 is read.
            for (const auto &item : l->items())
                out << item.marker + u' '
                        + (item.blocks->rowCount() ? item.blocks->data(item.blocks->index(0), ChatMarkdownBlocksModel::MarkupRole).toString()
                                                   : QString());
        } else if (auto *t = qobject_cast<ChatTableModel *>(child)) {
            for (const auto &cell : t->cells()) out << cell.markup + u' ' + cell.accessibleLabel;
        }
        return out;
    };
    for (const QString &reply : {list, table}) {
        ChatMarkdownBlocksModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        std::optional<markdown::MarkdownStreamState> state;
        QObject *child = nullptr;
        std::unique_ptr<QAbstractItemModelTester> childTester;
        std::unique_ptr<QSignalSpy> touched;
        int lastRows = 0;
        // Steps of three characters make cuts fall inside markers, emphasis and cells. The list
        // has 750 characters and is fed whole; the table has 610, so its last cut is at 609,
        // without the final line break but with its last row complete.
        for (qsizetype cut = 3; cut <= reply.size(); cut += 3) {
            const QString part = reply.first(cut);
            // The state is handed over and taken back in the result, so each stage resumes from
            // the one before. It has to be stored again before the next round, because the move
            // leaves nothing useful behind.
            auto result = MarkdownBlockParser::parseStreaming(part, std::move(state));
            state = std::move(result.state);
            model.setBlocks(result.blocks.toVector());
            ASSERT_GE(model.rowCount(), 1) << part.toStdString();
            QObject *now = model.data(model.index(0), ChatMarkdownBlocksModel::ChildRole).value<QObject *>();
            const bool isTable = qobject_cast<ChatTableModel *>(now);
            // Waits for the fourth line break before fixing the child. A table is not recognisable
            // from its first line alone; by then it has its header, its delimiter line and two
            // body rows, and a list has four items, so the block's kind no longer changes.
            if (!child && (isTable || qobject_cast<ChatListModel *>(now)) && part.count(u'\n') > 3) {
                child = now;
                childTester = std::make_unique<QAbstractItemModelTester>(
                    qobject_cast<QAbstractItemModel *>(child), QAbstractItemModelTester::FailureReportingMode::Fatal);
                // The child is held as a plain QObject because it may be either model, so the spy
                // is connected by the signal's text signature.
                touched = std::make_unique<QSignalSpy>(child, SIGNAL(dataChanged(QModelIndex, QModelIndex, QList<int>)));
            }
            if (!child) continue;
            // Has to stop the test here: if the child was replaced, the stored pointer may no
            // longer be valid for the checks below.
            ASSERT_EQ(now, child) << "made anew at " << part.toStdString();
            // The reference for this stage: a new model filled by one parse of the same part,
            // still in streaming mode so that unfinished syntax is treated alike.
            ChatMarkdownBlocksModel fresh;
            fresh.setBlocks(MarkdownBlockParser::parse(part, true));
            ASSERT_EQ(shown(child), shown(fresh.data(fresh.index(0), ChatMarkdownBlocksModel::ChildRole).value<QObject *>()))
                << part.toStdString();
            // Read after the update, so the limit below follows the rows the table has now.
            if (isTable) lastRows = qobject_cast<ChatTableModel *>(child)->bodyRowCount();
            // Turns a flat cell index into a body row: two cells per row, less one for the header.
            // With 40 body rows the last cell is 81, so 81 / 2 - 1 = 39, and the lowest row
            // allowed to change is 38. Earlier rows must not be touched, or the cost of each
            // update would grow with the table.
            for (const auto &signal : *touched)
                if (isTable) EXPECT_GE(signal[0].toModelIndex().row() / 2 - 1, lastRows - 2) << part.toStdString();
            // Cleared after each stage, because the limit moves as rows arrive and an older signal
            // would fail against the newer one.
            touched->clear();
        }
        // Without this a reply that never gave a list or table would skip the checks above and
        // still pass.
        ASSERT_TRUE(child) << reply.toStdString();
        // The table has 41 lines of 2 cells, the header and 40 body rows, which makes 82; the list
        // has 40 items.
        EXPECT_EQ(qobject_cast<QAbstractItemModel *>(child)->rowCount(), reply.startsWith(u'|') ? 82 : 40);
    }
}

namespace {
// Draws formulas in whichever appearance it is switched to.
class SwitchingPresenter final : public FormulaPresenter {
public:
    QString inlineMarkup(const QString &tex) const override { return appearance + QLatin1Char(':') + tex; }
    // Adds the scale after an @, so the expected markup tells this call from inlineMarkup().
    // Ordinary paragraphs are expected without it.
    QString inlineMarkupIn(const QString &tex, FormulaText text) const override {
        return inlineMarkup(tex) + QStringLiteral("@%1").arg(formulaScale(text));
    }
    QString describe(const QString &tex) const override { return tex; }
    // Public so that a test can switch it while a model is using the presenter.
    QString appearance = QStringLiteral("light");
};
}  // namespace

TEST(ChatMarkdownBlocksModel, RefreshingFormulasRemakesOnlyRowsThatHoldThemAtAnyDepth) {
    // Declared before the model so that it is destroyed after it: the model asks the presenter
    // again on a refresh and so needs it alive.
    SwitchingPresenter presenter;
    ChatMarkdownBlocksModel model(presenter);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Seven blocks. Rows 0, 2, 3 and 4 hold an inline formula directly, in a quote, in a list and
    // in a table; rows 1 and 5 hold none, and row 6 is a display formula.
    model.setBlocks(MarkdownBlockParser::parse(QStringLiteral("Area $r^2$ here.\n\nNo formula.\n\n> quoted $q$\n\n"
                                                              "- item $i$\n\n| A | B |\n|---|---|\n| $t$ | b |\n\n"
                                                              "| C |\n|---|\n| plain |\n\n$$d^2$$\n"),
                                               false));
    ASSERT_EQ(model.rowCount(), 7);
    EXPECT_EQ(model.data(model.index(0), ChatMarkdownBlocksModel::MarkupRole), QStringLiteral("Area light:r^2 here."));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    presenter.appearance = QStringLiteral("dark");
    // Switching the presenter alone changes nothing in the model, which keeps the markup it has
    // made until it is told to make it again.
    model.refreshFormulas();
    QList<int> rows;
    for (const auto &signal : changed) rows << signal[0].toModelIndex().row();
    EXPECT_EQ(rows, (QList<int>{0, 2, 3, 4}));  // a display formula is a view of its own, not markup
    EXPECT_EQ(model.data(model.index(0), ChatMarkdownBlocksModel::MarkupRole), QStringLiteral("Area dark:r^2 here."));
    // Looks the child up at each call, after the refresh, so the checks hold whether a child was
    // updated or made anew.
    const auto child = [&](int row) { return model.data(model.index(row), ChatMarkdownBlocksModel::ChildRole).value<QObject *>(); };
    auto *quote = qobject_cast<ChatMarkdownBlocksModel *>(child(2));
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->data(quote->index(0), ChatMarkdownBlocksModel::MarkupRole), QStringLiteral("quoted dark:q"));
    auto *list = qobject_cast<ChatListModel *>(child(3));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->items()[0].blocks->data(list->items()[0].blocks->index(0), ChatMarkdownBlocksModel::MarkupRole),
              QStringLiteral("item dark:i"));
    auto *table = qobject_cast<ChatTableModel *>(child(4));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->cells()[0].markup, QStringLiteral("A"));
    // Index 2 is the first body cell, as the header takes 0 and 1 in this two-column table. Text
    // in tables asks for its formulas at the scale 0.94.
    EXPECT_EQ(table->cells()[2].markup, QStringLiteral("dark:t@0.94"));
}

// Qt's rich text draws a bare link in the toolkit's own blue, whatever the appearance: the markup
// carries the colour, at any depth, and a new colour remakes only the rows that hold links.
TEST(ChatMarkdownBlocksModel, LinksCarryTheColourTheyAreGivenAtAnyDepth) {
    ChatMarkdownBlocksModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setBlocks(MarkdownBlockParser::parse(QStringLiteral("See [the docs](https://docs.example/a?b=1&c=2).\n\n"
                                                              "No link.\n\n> [quoted](https://q.example/)\n\n"
                                                              "- [listed](https://l.example/)\n\n"
                                                              "| [cell](https://t.example/) |\n|---|\n| x |\n"),
                                               false));
    ASSERT_EQ(model.rowCount(), 5);
    // Takes the model as an argument because a quote and a list item hold blocks models of the
    // same type, read in the same way.
    const auto markup = [](ChatMarkdownBlocksModel &m, int row) {
        return m.data(m.index(row), ChatMarkdownBlocksModel::MarkupRole).toString();
    };
    // The ampersand in the address is escaped for the attribute. With no colour given, the tag
    // carries no style at all.
    EXPECT_EQ(markup(model, 0), QStringLiteral("See <a href=\"https://docs.example/a?b=1&amp;c=2\">the docs</a>."));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setLinkColor(QColor(0x6F, 0xA6, 0xFF));
    QList<int> rows;
    for (const auto &signal : changed) rows << signal[0].toModelIndex().row();
    // Row 1 has no link and is left out. The quote, list and table rows count as changed although
    // their links sit in child models.
    EXPECT_EQ(rows, (QList<int>{0, 2, 3, 4}));
    // The leading space and the closing bracket are part of the match, so it proves that the style
    // stands last inside the opening tag and not somewhere in the text.
    const QString styled = QStringLiteral(" style=\"color:#6fa6ff\">");
    EXPECT_EQ(markup(model, 0),
              QStringLiteral("See <a href=\"https://docs.example/a?b=1&amp;c=2\"") + styled + QStringLiteral("the docs</a>."));
    const auto child = [&](int row) { return model.data(model.index(row), ChatMarkdownBlocksModel::ChildRole).value<QObject *>(); };
    auto *quote = qobject_cast<ChatMarkdownBlocksModel *>(child(2));
    ASSERT_TRUE(quote);
    EXPECT_TRUE(markup(*quote, 0).contains(styled));
    auto *list = qobject_cast<ChatListModel *>(child(3));
    ASSERT_TRUE(list);
    EXPECT_TRUE(markup(*list->items()[0].blocks, 0).contains(styled));
    auto *table = qobject_cast<ChatTableModel *>(child(4));
    ASSERT_TRUE(table);
    // The link is in the header, which is cell 0, so header cells are coloured as well.
    EXPECT_TRUE(table->cells()[0].markup.contains(styled));

    model.setLinkColor(QColor(0x6F, 0xA6, 0xFF));
    EXPECT_EQ(changed.size(), 4) << "the same colour again remakes nothing";
    // A block that arrives later is made in the colour too.
    auto blocks = model.blocks();
    blocks.push_back(MarkdownBlock::paragraph(MarkdownBlockParser::inlineAttributedString(QStringLiteral("[new](https://n.example/)"))));
    model.setBlocks(blocks);
    // Row 5 is the appended paragraph. It was made after setLinkColor(), so the model has to
    // remember the colour and not only apply it to the rows it had.
    EXPECT_TRUE(markup(model, 5).contains(styled));
}

TEST(ChatMarkdownBlocksModel, FormulasInHeadingsAndTableHeadersGrowWithTheirText) {
    SwitchingPresenter presenter;
    ChatMarkdownBlocksModel model(presenter);
    model.setBlocks(MarkdownBlockParser::parse(QStringLiteral("# One $a$\n\n## Two $b$\n\n### Three $c$\n\n"
                                                              "###### Six $f$\n\n| $h$ |\n|---|\n| x |\n"),
                                               false));
    ASSERT_EQ(model.rowCount(), 5);
    // The scale falls with the heading level: 1.3, 1.18, 1.08, and 1 at level six. That last one
    // still ends in @1, so headings go through the scaled call even where the size does not
    // change.
    const QStringList expected{"One light:a@1.3", "Two light:b@1.18", "Three light:c@1.08", "Six light:f@1"};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(model.data(model.index(row), ChatMarkdownBlocksModel::MarkupRole), expected[row]) << row;
    auto *table = qobject_cast<ChatTableModel *>(model.data(model.index(4), ChatMarkdownBlocksModel::ChildRole).value<QObject *>());
    ASSERT_TRUE(table);
    // A table header uses the same 0.94 as a body cell, not a heading's scale.
    EXPECT_EQ(table->cells()[0].markup, QStringLiteral("light:h@0.94"));
}

TEST(ChatCodeBlock, LabelsCopyAndAConfirmationThatEndsTwoSecondsAfterEachPress) {
    QStringList spoken;
    const Announcer hear = [&](const QString &t) { spoken.append(t); };
    // With no language the label falls back to the word for code, in capitals on screen but not in
    // the accessible label.
    ChatCodeBlock none(std::nullopt, QString());
    none.setAnnouncer(hear);
    EXPECT_EQ(none.languageLabel(), QStringLiteral("CODE"));
    EXPECT_EQ(none.languageAccessibleLabel(), QStringLiteral("Code"));
    ChatCodeBlock python(QStringLiteral("python"), QStringLiteral("a = 1\nb = 2"));
    python.setAnnouncer(hear);
    EXPECT_EQ(python.languageLabel(), QStringLiteral("PYTHON"));
    EXPECT_EQ(python.languageAccessibleLabel(), QStringLiteral("python code"));

    // Puts an image on the clipboard first, so the check below shows that copying replaces the
    // whole content and does not just add text beside the old data.
    auto *mime = new QMimeData;
    mime->setImageData(QImage(2, 2, QImage::Format_RGB32));
    // The clipboard takes ownership of the data, so the test must not delete it.
    QGuiApplication::clipboard()->setMimeData(mime);
    // Shortens the confirmation so that the test can wait for its end.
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

    // An empty block can be copied too: it clears the text copied before and still shows the
    // confirmation.
    none.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    EXPECT_TRUE(none.copied());
}

TEST(VariantSwitcher, LabelAndEnabling) {
    // The index counts from 1. Going back needs an index above 1 and going forward one below the
    // count, so 4 of 3 can only go back; the label shows such an index as it is, without clamping.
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
    // With neither a run nor a notice there is no chip to show.
    EXPECT_TRUE(v.isEmpty());
    v.setRunning(true);
    v.setModel(QStringLiteral("M"));
    v.setMessageCount(37);
    // The text is put together from the count and the model set separately, so both have to be set
    // before it reads correctly.
    EXPECT_EQ(v.runningText(), QStringLiteral("Summarising 37 earlier messages with M\u2026"));
    v.setNotice(QString());
    EXPECT_TRUE(v.hasNotice());  // an empty notice still shows its chip
    EXPECT_EQ(CompactionViews::markerSubtitle(37, QStringLiteral("M")), QStringLiteral("37 messages above \u2022 M"));
}

TEST(PolicyCopy, ReadingTopicStatesTheEnginesOwnDefaultContextSize) {
    const QString mac = PolicyCopy::readingAndSettings(PolicyCopy::Platform::mac);
    EXPECT_TRUE(mac.contains(QStringLiteral("(about 32,000 tokens if you have not chosen one)")));
    // Ties the figure in the help text to the planner's constant: if the default changes, this
    // fails until the sentence above is changed with it.
    EXPECT_EQ(context::ContextBudget::defaultWorkingLimit, 32000);
    EXPECT_TRUE(mac.contains(QStringLiteral("on this computer, with no network")));
    // The line break in front checks that the sentence starts a line of its own.
    EXPECT_TRUE(mac.contains(QStringLiteral("\nRight-click a message you sent")));
    const QString phone = PolicyCopy::readingAndSettings(PolicyCopy::Platform::iPhone);
    EXPECT_TRUE(phone.contains(QStringLiteral("Press and hold a formula")));
    EXPECT_FALSE(mac.startsWith(QLatin1Char('\n')) || mac.endsWith(QLatin1Char('\n')));
    // A heading has one empty line before it and its text directly on the next line.
    EXPECT_TRUE(mac.contains(QStringLiteral("shown as its source.\n\nTables, lists and code\n")));
}

namespace {

using Platform = PolicyCopy::Platform;

// One help text with what it must be on each platform. The length catches any change of wording,
// and the parts show that the right platform's words were put in.
struct HelpTextCase {
    const char *name;
    // A plain function pointer, so the table can name the PolicyCopy functions directly.
    QString (*text)(Platform);
    qsizetype macLength, phoneLength;  // -1: varies with the locale
    const char *macPart, *phonePart;   // nullptr: the same text on both platforms
};

// This text and the three below are constants with no platform variants. The wrappers ignore the
// argument and give them the signature the table needs.
QString localServersText(Platform) { return PolicyCopy::localServers; }
QString localServersUnavailableText(Platform) { return PolicyCopy::localServersUnavailable; }
QString shareModelsText(Platform) { return PolicyCopy::shareModels; }
QString useMacModelsText(Platform) { return PolicyCopy::useMacModels; }

const HelpTextCase helpTexts[] = {
    {"handsFreeVoice", PolicyCopy::handsFreeVoice, 1535, 1829,
     "Click the waveform button in a chat to open the voice screen, then Start talking. With 'On this device'",
     " press Resume. Unplugging headphones or losing a Bluetooth device pauses the conversation instead of speaking "
     "out loud. The play/pause"},
    {"tipHandsFreeVoice", PolicyCopy::tipHandsFreeVoice, 211, 209, "On this computer it needs no key", "On this device it"},
    {"appLockFooter", PolicyCopy::appLockFooter, 674, 688,
     "never stores your password. While it is locked, the window is hidden, actions run from other programs, the "
     "command line or the desktop search that would read",
     "Asks for Face ID, Touch ID, Optical ID or your device passcode when"},
    {"tipAppLock", PolicyCopy::tipAppLock, 114, 135, "Settings \u203a Privacy & Data to ask for your password",
     "to ask for Face ID, Touch ID or your passcode when"},
    {"backupAndImport", PolicyCopy::backupAndImport, 1757, 1772,
     "Backup, restore and import\nSettings \u203a Privacy & Data \u203a Backup & import makes one file",
     "Replace makes this device match the file."},
    {"tipBackup", PolicyCopy::tipBackup, 270, 270, "API keys stay out unless you ask.", nullptr},
    {"spendingCap", PolicyCopy::spendingCap, -1, -1,
     "In a chat you can click 'Raise cap for this month (+$X)', where X is your monthly budget. Each click adds",
     "a second tap makes it $60."},
    {"tipMonthlyBudget", PolicyCopy::tipMonthlyBudget, 330, 328,
     "At your cap, requests to cloud models stop; image generation is neither counted nor stopped. Click Raise cap",
     "stopped. Tap Raise cap"},
    {"openRouterPrices", PolicyCopy::openRouterPrices, 586, 584, "It is a plain GET request to openrouter.ai: no message",
     "kept on this device only."},
    {"toolPermissions", PolicyCopy::toolPermissions, 718, 750, "Tool permissions\nWhen the AI asks",
     "kept only on this device (they do not sync through iCloud)"},
    {"tipToolPermissions", PolicyCopy::tipToolPermissions, 190, 188, "Always allow choices stay on this computer and",
     "stay on this device and"},
    {"untrustedText", PolicyCopy::untrustedText, 986, 986,
     "a chart it draws is data only and cannot run code, open links or load pictures.", nullptr},
    {"localServers", localServersText, 676, 676, "Local MCP servers\nA local server starts a program on this computer",
     nullptr},
    {"localServersUnavailable", localServersUnavailableText, 77, 77,
     "Local MCP servers need a Mac. iPhone and iPad connect to hosted servers only.", nullptr},
    {"chartsSwitch", PolicyCopy::chartsSwitch, 242, 300, "Tools menu \u203a Allow charts and tables.",
     "kept only on this device, so"},
    {"iCloud", PolicyCopy::iCloud, 200, 604, "tokens stay in this computer's keyring.",
     "stay in this device's Keychain and are never synced"},
    {"ownServers", PolicyCopy::ownServers, 1138, 1135, "Your own server\nSettings \u203a Providers",
     "\n\nA server on your own network does not need the cloud-AI consent"},
    {"shareModels", shareModelsText, 965, 965, "pairs once with the 8-digit code and checks the computer's fingerprint",
     nullptr},
    {"useMacModels", useMacModelsText, 403, 403, "Use my Mac's models: in Settings \u203a Providers", nullptr},
    {"tipOwnServer", PolicyCopy::tipOwnServer, 205, 166, "share this computer's models with your phone",
     "Use Ollama or LM Studio on your Wi-Fi, or your Mac's models"},
    {"connectors", PolicyCopy::connectors, 1039, 1036, "the current MCP version (2026-07-28)",
     "works only if you added it on this device, and"},
    {"tipConnectors", PolicyCopy::tipConnectors, 177, 177, "every tool still asks first.", nullptr},
    {"privacySummary", PolicyCopy::privacySummary, 684, 1224,
     "Pellix has no account, no sync and no server of its own.",
     "Pellix runs on your device by default."},
    {"tipPrivateByDefault", PolicyCopy::tipPrivateByDefault, 300, 415, "entirely on this computer, with no connection",
     "entirely on your device, with"},
};

}  // namespace

// The guide says what the monthly cap counts and stops, as the usage screen does.
TEST(PolicyCopy, TheBudgetTopicsSayWhatTheCapCountsAndStops) {
    for (const Platform p : {Platform::mac, Platform::iPhone}) {
        // The sentence comes from the shared budget copy, so the guide and any other user of that
        // constant cannot drift apart.
        EXPECT_TRUE(PolicyCopy::spendingCap(p).contains(budget::copy::countedRequests));
        EXPECT_TRUE(PolicyCopy::tipMonthlyBudget(p).contains(QStringLiteral("image generation is neither counted nor stopped")));
        // This wording would be broader than the tip's, which says that requests to cloud models
        // stop and leaves image generation out.
        EXPECT_FALSE(PolicyCopy::spendingCap(p).contains(QStringLiteral("requests to cloud providers stop")));
    }
}

TEST(PolicyCopy, EachHelpTextHasItsLengthAndPlatformWording) {
    for (const HelpTextCase &c : helpTexts) {
        // Adds the text's name to a failure, which would otherwise point to the same line for the
        // whole table.
        SCOPED_TRACE(c.name);
        const QString mac = c.text(Platform::mac);
        const QString phone = c.text(Platform::iPhone);
        for (const QString &t : {mac, phone}) {
            EXPECT_FALSE(t.trimmed().isEmpty());
            // Topics are joined with an empty line between them, so a line break at either end
            // would widen the gap.
            EXPECT_FALSE(t.startsWith(QLatin1Char('\n')) || t.endsWith(QLatin1Char('\n')));
            EXPECT_FALSE(t.contains(QStringLiteral("\n\n\n")));
            EXPECT_FALSE(t.contains(QChar(0x2019)));  // straight apostrophes only
        }
        // A length of -1 skips both checks; the spending cap text is the one entry that uses it.
        if (c.macLength >= 0) {
            EXPECT_EQ(mac.size(), c.macLength);
            EXPECT_EQ(phone.size(), c.phoneLength);
        }
        EXPECT_TRUE(mac.contains(QString::fromUtf8(c.macPart))) << mac.toStdString();
        if (c.phonePart) {
            EXPECT_TRUE(phone.contains(QString::fromUtf8(c.phonePart))) << phone.toStdString();
        } else {
            // With no phone wording listed, the two texts must be equal in full, which is stricter
            // than finding a shared part.
            EXPECT_EQ(mac, phone);
        }
    }
}

TEST(PolicyCopy, PlatformWordsAndTheirInserts) {
    EXPECT_EQ(PolicyCopy::pressed(Platform::mac), PolicyCopy::press(Platform::mac));
    EXPECT_EQ(PolicyCopy::pressed(Platform::iPhone), QStringLiteral("tap"));
    EXPECT_EQ(PolicyCopy::tipReadingAndSettings(Platform::mac), PolicyCopy::tipReadingAndSettings(Platform::iPhone));
    // The monthly budget inserts the lower-case word three times and its tip once, capitalised.
    const QString cap = PolicyCopy::spendingCap(Platform::iPhone);
    // The leading space and the lower case leave out the capitalised word at the start of a
    // sentence.
    EXPECT_EQ(cap.count(QStringLiteral(" tap")), 3);
    // The date is taken from the rates themselves, so the text cannot name an older date than the
    // rates it describes.
    EXPECT_TRUE(cap.contains(QStringLiteral("exchange rates dated ") +
                             budget::ApproxExchangeRates::ratesAsOfDisplay() + QStringLiteral(" that ship")));
    EXPECT_TRUE(cap.contains(QStringLiteral("'$20.00 (approx. \u00a315.15)'")));
    // Leaves out the first letter so that both Click and click are counted, which shows that the
    // word is inserted once in either form.
    EXPECT_EQ(PolicyCopy::tipMonthlyBudget(Platform::mac).count(QStringLiteral("lick")), 1);
    // On the Mac the sentence about the input device follows Resume directly; the phone text has
    // the one about headphones and Bluetooth there.
    EXPECT_TRUE(PolicyCopy::handsFreeVoice(Platform::mac)
                    .contains(QStringLiteral("press Resume. Changing the input device restarts the microphone. The")));
}

TEST(PolicyCopy, CombinedTopicsJoinTheirPartsWithOneEmptyLine) {
    for (const Platform p : {Platform::mac, Platform::iPhone}) {
        const bool mac = p == Platform::mac;
        // The parts in their expected order. The fourth differs by platform: the phone gets only
        // the short note that local servers need a Mac.
        const QStringList spending{PolicyCopy::spendingCap(p), PolicyCopy::openRouterPrices(p),
                                   PolicyCopy::toolPermissions(p),
                                   mac ? PolicyCopy::localServers : PolicyCopy::localServersUnavailable,
                                   PolicyCopy::untrustedText(p), PolicyCopy::iCloud(p)};
        const QString joined = PolicyCopy::spendingAndPermissionsTopic(p);
        EXPECT_EQ(joined, spending.join(QStringLiteral("\n\n")));
        // Checks a seam by its text: the prices end in "only." and the next part's heading follows
        // after one empty line.
        EXPECT_TRUE(joined.contains(QStringLiteral(" only.\n\nTool permissions\n")));
        // Compared with !mac instead of expected true, so the note must also be absent from the
        // Mac's topic.
        EXPECT_EQ(joined.contains(QStringLiteral("\n\nLocal MCP servers need a Mac. iPhone and iPad connect to "
                                                 "hosted servers only.\n\nText from the web")),
                  !mac);
        const QString servers = PolicyCopy::ownServersAndConnectorsTopic(p);
        // The middle part depends on the side: the Mac explains how to share its models, the phone
        // how to use them. The connectors heading must follow it after one empty line.
        EXPECT_TRUE(servers.startsWith(PolicyCopy::ownServers(p) + QStringLiteral("\n\n") +
                                       (mac ? PolicyCopy::shareModels : PolicyCopy::useMacModels) +
                                       QStringLiteral("\n\nConnectors and remote MCP servers\n")));
        EXPECT_TRUE(servers.endsWith(PolicyCopy::connectors(p)));
    }
}
