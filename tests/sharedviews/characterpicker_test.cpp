/*
 * Covers choosing a companion character, first in the model alone and then in its QML view. The
 * picker starts from the stored choice, moves a highlight, and hands the result to a callback only
 * on confirmation. Download states come from a scripted source: a test sets a state, the source
 * signals, and the picker reads it back for the highlighted character. The view tests use the same
 * source and callback, and check tiles, buttons and text by object name.
 */
#include "viewfixture.h"

#include "design/pelsymbols.h"
#include "sharedviews/characterpicker.h"
#include "store/companioncharacter.h"

#include <QFontMetricsF>
#include <QRawFont>
#include <QSignalSpy>

using namespace pellix;
using sharedviews::CharacterDownloadState;
using sharedviews::CharacterPickerModel;
using Kind = CharacterDownloadState::Kind;

namespace {

// Downloads whose states the test sets; it records what the picker asked for.
class ScriptedDownloads : public sharedviews::CompanionCharacterDownloads {
public:
    // An id without an entry reads as a default state, which the picker shows as not downloaded.
    QHash<QString, CharacterDownloadState> states;
    QStringList downloads, cancels;

    CharacterDownloadState state(const QString &id) const override { return states.value(id); }
    // Only notes the request. The state stays as it is until the test calls set(), so every step
    // of a download is under the test's control.
    void download(const QString &id) override { downloads << id; }
    void cancel(const QString &id) override { cancels << id; }
    void set(const QString &id, CharacterDownloadState state) {
        states.insert(id, std::move(state));
        // Emitted after the state is stored, because listeners read it back through state() while
        // the signal is being delivered.
        Q_EMIT statesChanged();
    }
};

// A list of optionals keeps two outcomes apart: an empty list means that no answer was given, and
// one nullopt means that the choice was cleared.
struct Answers {
    std::vector<std::optional<QString>> given;
    CharacterPickerModel::Confirm confirm() {
        // The callback holds a pointer to this object, so the Answers must outlive the picker and
        // stay in place. The tests declare it before the picker for that reason.
        return [this](std::optional<QString> id) { given.push_back(std::move(id)); };
    }
};

// Each case starts with a stored choice, acts on the picker, then confirms or cancels.
TEST(CharacterPickerModel, TheHighlightIsHandedBackOnlyByUseThisCharacter) {
    struct Case {
        const char *name;
        std::optional<QString> selected;
        std::function<void(CharacterPickerModel &)> act;
        bool confirm;
        std::vector<std::optional<QString>> given;
    };
    // An id the catalogue lacks comes back unchanged, so opening and confirming the picker does
    // not lose it. In the last case the action already confirms, and the loop's own confirmation
    // is the second press.
    const std::vector<Case> cases{
        {"a tile then use", std::nullopt, [](auto &p) { p.highlight("ember"); }, true, {QString("ember")}},
        {"none then use clears", QString("nova"), [](auto &p) { p.highlightNone(); }, true, {std::nullopt}},
        {"a tile then cancel", QString("nova"), [](auto &p) { p.highlight("ember"); }, false, {}},
        {"the highlighted tile again", QString("nova"), [](auto &p) { p.highlight("nova"); }, true, {QString("nova")}},
        {"an unknown id is kept", QString("robot-9"), [](auto &) {}, true, {QString("robot-9")}},
        {"a double press answers once", QString("nova"), [](auto &p) { p.confirm(); }, true, {QString("nova")}},
    };
    for (const auto &c : cases) {
        Answers answers;
        CharacterPickerModel picker(c.selected, std::make_shared<ScriptedDownloads>(), answers.confirm());
        // The picker closes once in each case, whether it was confirmed, cancelled or confirmed
        // twice.
        QSignalSpy dismissed(&picker, &CharacterPickerModel::dismissed);
        EXPECT_EQ(picker.previewCharacterId(), c.selected.value_or(QString())) << c.name << ": the choice is highlighted";
        c.act(picker);
        c.confirm ? picker.confirm() : picker.cancel();
        EXPECT_EQ(answers.given, c.given) << c.name;
        EXPECT_EQ(dismissed.size(), 1) << c.name;
    }
}

TEST(CharacterPickerModel, NothingChosenNothingHighlightedCannotBeConfirmedAndAnUnknownIdHasNoPreview) {
    Answers answers;
    // Without a stored choice there is nothing to clear and nothing to hand back, so confirming is
    // refused. The picker also has to work with no download source at all.
    CharacterPickerModel empty(std::nullopt, nullptr, answers.confirm());
    EXPECT_TRUE(empty.previewCharacterId().isEmpty());
    EXPECT_FALSE(empty.hasPreview());
    EXPECT_FALSE(empty.canConfirm());
    // Called in spite of canConfirm() being false: the model itself must refuse and not rely on a
    // disabled button.
    empty.confirm();
    EXPECT_TRUE(answers.given.empty());
    empty.highlight("nova");
    EXPECT_TRUE(empty.canConfirm());
    EXPECT_TRUE(empty.hasPreview());
    EXPECT_EQ(empty.previewName(), "Nova");
    EXPECT_EQ(empty.previewPortraitAsset(), "character_nova");
    EXPECT_EQ(empty.downloadKind(), "notDownloaded") << "no downloads: nothing is downloaded";

    // The choice was a character: "None" can still be confirmed, to clear it.
    CharacterPickerModel chosen(QString("nova"), nullptr, answers.confirm());
    // Nothing is highlighted here either, but the stored choice makes the difference: confirming
    // now means clearing it.
    chosen.highlightNone();
    EXPECT_TRUE(chosen.canConfirm());

    // "Nova" is the display name and not the id. There is no preview for it, but it can be
    // confirmed like any other unknown id.
    CharacterPickerModel unknown(QString("Nova"), nullptr, answers.confirm());
    EXPECT_FALSE(unknown.hasPreview()) << "ids match case and all";
    EXPECT_TRUE(unknown.previewName().isEmpty());
    EXPECT_TRUE(unknown.canConfirm());
}

TEST(CharacterPickerModel, TheControlFollowsTheHighlightedCharactersDownload) {
    auto downloads = std::make_shared<ScriptedDownloads>();
    // The callback is empty, as this test never confirms.
    CharacterPickerModel picker(QString("nova"), downloads, {});
    QSignalSpy changed(&picker, &CharacterPickerModel::changed);
    picker.downloadModel();
    EXPECT_EQ(downloads->downloads, QStringList{"nova"});

    downloads->set("nova", {Kind::downloading, 0.25, {}});
    // The spy was already listening when the download was asked for, so a count of one also shows
    // that asking changes nothing by itself; only the new state does.
    EXPECT_EQ(changed.size(), 1) << "the screen follows the downloads as they change";
    EXPECT_EQ(picker.downloadKind(), "downloading");
    EXPECT_DOUBLE_EQ(picker.downloadFraction(), 0.25);
    picker.cancelDownload();
    EXPECT_EQ(downloads->cancels, QStringList{"nova"});

    downloads->set("nova", {Kind::error, 0, "Download failed with HTTP 404."});
    EXPECT_EQ(picker.downloadKind(), "error");
    EXPECT_EQ(picker.downloadMessage(), "Download failed with HTTP 404.");
    // Retry is the same call as the first download, made while the state is an error.
    picker.downloadModel();  // Retry
    EXPECT_EQ(downloads->downloads, (QStringList{"nova", "nova"}));

    downloads->set("nova", {Kind::downloaded, 1, {}});
    // Another character's progress must not show in the control, which stays with nova, nor add
    // ember to the finished ones.
    downloads->set("ember", {Kind::downloading, 0.5, {}});
    EXPECT_EQ(picker.downloadKind(), "downloaded");
    EXPECT_EQ(picker.downloadedIds(), QStringList{"nova"}) << "only a finished model carries the check mark";

    // Each character's own state; none for "None" or an id the catalogue lacks.
    picker.highlight("ember");
    EXPECT_EQ(picker.downloadKind(), "downloading");
    // An id outside the catalogue and "None" both have nothing to download, so the three calls
    // below must leave the recorded lists as they were.
    picker.highlight("robot-9");
    picker.downloadModel();
    picker.highlightNone();
    picker.downloadModel();
    picker.cancelDownload();
    EXPECT_EQ(downloads->downloads, (QStringList{"nova", "nova"}));
    EXPECT_EQ(downloads->cancels, QStringList{"nova"});
}

// n columns of 92 with gaps of 12 need 104n - 12 points: 196 for two and 300 for three. 195
// therefore gives one column, and 1000 gives nine, as ten would need 1028. Zero, negative and
// narrow widths still give one.
TEST(CharacterPickerModel, AsManyColumnsAsFitAtLeast92PointsWide) {
    const std::pair<double, int> table[] = {{0, 1}, {-5, 1}, {60, 1}, {92, 1}, {195, 1}, {196, 2}, {300, 3}, {1000, 9}};
    for (const auto &[width, columns] : table) EXPECT_EQ(CharacterPickerModel::columnCount(width), columns) << width;
    // Starts at 92 because below that the single column is narrower than the minimum. For each
    // width the columns must be wide enough, and one more column, with its extra gap, must not be.
    for (int width = 92; width <= 2400; ++width) {
        const int n = CharacterPickerModel::columnCount(width);
        EXPECT_GE((width - (n - 1) * 12.0) / n, 92.0) << width;
        EXPECT_LT((width - n * 12.0) / (n + 1), 92.0) << width << ": one more would fit";
    }
}

TEST(CharacterPickerModel, EverySymbolItDrawsIsInTheIconFont) {
    // The font has to be loaded before its family can be asked for and a raw font made from it.
    ASSERT_TRUE(design::PelSymbols::loadFont());
    const QRawFont font = QRawFont::fromFont(QFont(design::PelSymbols::fontFamily(), 16));
    ASSERT_TRUE(font.isValid());
    for (const char *name : {"slash.circle", "checkmark.circle.fill", "arrow.down.circle"}) {
        // Counted in code points, since a glyph outside the basic plane takes two QChars and would
        // otherwise look like two characters.
        const auto glyph = design::PelSymbols::glyph(QString::fromLatin1(name)).toUcs4();
        ASSERT_EQ(glyph.size(), 1) << name;
        EXPECT_TRUE(font.supportsCharacter(glyph.front())) << name;
    }
}

class CharacterPickerViewTest : public sharedviewstest::ViewFixture {
protected:
    // Shared with every picker that open() makes, so a test can set states and read answers after
    // the view is up.
    std::shared_ptr<ScriptedDownloads> downloads = std::make_shared<ScriptedDownloads>();
    Answers answers;

    // Returns the model behind the view, so a test can move the highlight directly and watch the
    // view follow. The short wait lets the first layout settle before positions are read.
    CharacterPickerModel &open(std::optional<QString> selected, int width, int height) {
        auto &picker = keep<CharacterPickerModel>(std::move(selected), downloads, answers.confirm());
        show(QByteArray("CharacterPickerView { model: picker; width: ") + QByteArray::number(width) +
                 "; height: " + QByteArray::number(height) + " }",
             {{"picker", QVariant::fromValue(&picker)}});
        test::spinFor(std::chrono::milliseconds(100));
        return picker;
    }
    // A missing item and a hidden one both count as not shown. isVisible() is also false when a
    // parent is hidden, so a part inside a hidden panel is not shown either.
    bool shown(const char *name) const {
        auto *item = find(QString::fromLatin1(name));
        return item && item->isVisible();
    }
    // The border is a grouped QML property, reached as an object of its own. A tile that is not
    // highlighted keeps its ring item with a fully transparent colour, so callers look at the
    // alpha.
    QColor ringOf(const QString &tile) const {
        auto *item = find(tile);
        auto *ring = item ? test::findItem(item, "character-tile-ring") : nullptr;
        auto *border = ring ? ring->property("border").value<QObject *>() : nullptr;
        EXPECT_TRUE(border) << tile.toStdString();
        return border ? border->property("color").value<QColor>() : QColor();
    }
};

TEST_F(CharacterPickerViewTest, NoneFirstThenEveryCharacterInCatalogueOrderAndNoColumnUnder92) {
    // Tall enough to leave room for many rows when the widths below reduce the columns.
    auto &picker = open(std::nullopt, 560, 2000);
    EXPECT_FALSE(shown("character-picker-preview"));
    EXPECT_FALSE(find("character-picker-use")->isEnabled());
    EXPECT_NE(ringOf("character-tile-none").alpha(), 0) << "None is ringed";

    auto *grid = find("character-picker-grid");
    ASSERT_TRUE(grid);
    // The grid gets the width less the padding on both sides, and that is the width the column
    // count has to be worked out from.
    const double padding = find("character-picker")->property("padding").toDouble();
    for (int width : {560, 300, 200}) {
        // The same view is resized and not rebuilt, so the layout must follow a sheet whose width
        // changes while it is open.
        find("character-picker")->setWidth(width);
        test::spinFor(std::chrono::milliseconds(50));
        const int columns = grid->property("columns").toInt();
        EXPECT_EQ(columns, CharacterPickerModel::columnCount(width - 2 * padding)) << width;
        std::vector<QPointF> origins;
        for (const auto &character : CharacterPickerModel::characters()) {
            auto *tile = find("character-tile-" + character.toMap().value("id").toString());
            ASSERT_TRUE(tile) << width;
            EXPECT_GE(tile->width(), 92) << width;
            origins.push_back(tile->mapToScene({0, 0}));
        }
        ASSERT_EQ(origins.size(), 15u);
        const QPointF none = find("character-tile-none")->mapToScene({0, 0});
        // Left to right, then down: the catalogue's order after "None".
        EXPECT_TRUE(origins[0].y() > none.y() || origins[0].x() > none.x()) << width;
        // Each tile lies on a lower row than the one before, or further right on the same row.
        // This holds for any number of columns.
        for (size_t i = 1; i < origins.size(); ++i)
            EXPECT_TRUE(origins[i].y() > origins[i - 1].y() || (origins[i].y() == origins[i - 1].y() && origins[i].x() > origins[i - 1].x()))
                << width << " at " << i;
    }
    find("character-picker")->setWidth(560);
    test::spinFor(std::chrono::milliseconds(50));
    shoot("character-picker-none");

    // Set on the model and not by a click. The preview, the button and both rings must follow
    // without a reload.
    picker.highlight("nova");
    EXPECT_TRUE(shown("character-picker-preview"));
    EXPECT_TRUE(find("character-picker-use")->isEnabled());
    EXPECT_EQ(ringOf("character-tile-none").alpha(), 0);
    EXPECT_NE(ringOf("character-tile-nova").alpha(), 0);
    EXPECT_TRUE(shown("character-picker-download"));
    shoot("character-picker-not-downloaded");
}

TEST_F(CharacterPickerViewTest, TheDownloadControlForEachState) {
    open(QString("nova"), 560, 900);
    EXPECT_EQ(find("character-picker-name")->property("text").toString(), "Nova");
    // No state has been set yet, so the default one offers the download.
    EXPECT_TRUE(shown("character-picker-download"));
    EXPECT_FALSE(shown("character-tile-check"));

    // The view is read straight after the signal, without waiting: its bindings are updated within
    // the call. Only one of the controls for the states is to be seen at a time.
    downloads->set("nova", {Kind::downloading, 0.4, {}});
    EXPECT_TRUE(shown("character-picker-downloading"));
    EXPECT_FALSE(shown("character-picker-download"));
    EXPECT_DOUBLE_EQ(find("character-picker-progress")->property("value").toDouble(), 0.4);
    // The bar keeps to a largest width and does not stretch across the 560 points of the view.
    EXPECT_LE(find("character-picker-progress")->width(), 220);
    shoot("character-picker-downloading");

    downloads->set("nova", {Kind::error, 0, "Download failed with HTTP 404."});
    EXPECT_TRUE(shown("character-picker-error"));
    EXPECT_EQ(find("character-picker-error-text")->property("text").toString(), "Download failed with HTTP 404.");
    EXPECT_EQ(find("character-picker-error-text")->property("color").value<QColor>(), theme.color("statusDanger"));
    shoot("character-picker-error");

    downloads->set("nova", {Kind::downloaded, 1, {}});
    EXPECT_TRUE(shown("character-picker-ready"));
    EXPECT_FALSE(shown("character-picker-error"));
    // Searched inside one tile, because each tile has a check mark of the same name and only
    // nova's model is finished.
    EXPECT_TRUE(test::findItem(find("character-tile-nova"), "character-tile-check")->isVisible());
    EXPECT_FALSE(test::findItem(find("character-tile-ember"), "character-tile-check")->isVisible());
    shoot("character-picker-ready");
}

}  // namespace

namespace {

// The title names the companion character and keeps clear of both buttons, from the editor's
// 400-point sheet down and up: centred on the sheet where the room between them allows.
TEST_F(CharacterPickerViewTest, TheTitleKeepsClearOfBothButtonsInEveryWidth) {
    open(std::nullopt, 400, 900);
    QQuickItem *title = find("character-picker-title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), "Companion Character");
    // Goes down to 300 and then up again, so the title must also recover its place after having
    // been squeezed.
    for (int width : {400, 300, 500, 560, 720}) {
        find("character-picker")->setWidth(width);
        test::spinFor(std::chrono::milliseconds(50));
        // The painted words are measured and not the text item, whose box may be wider than what
        // is seen.
        const QRectF words = test::paintedTextRect(title);
        EXPECT_GT(words.width(), 0) << width;
        for (const char *name : {"character-picker-cancel", "character-picker-use"}) {
            QQuickItem *button = find(QString::fromLatin1(name));
            ASSERT_TRUE(button);
            const QRectF frame = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
            // The title may lie on either side of a button. An overlap comes out negative: for a
            // button from 0 to 80 and words from 60 to 200 the second branch gives 0 - 200, which
            // fails the check.
            const double gap = words.left() >= frame.right() ? words.left() - frame.right() : frame.left() - words.right();
            EXPECT_GE(gap, 8) << width << " px: " << name << " at " << frame.left() << "-" << frame.right() << ", title at "
                              << words.left() << "-" << words.right();
        }
        EXPECT_GE(words.left(), 0) << width;
        EXPECT_LE(words.right(), width) << width;
        // One line where it fits; there, centred on the sheet.
        if (width >= 560) {
            // One and a half line heights leave some room for rounding but rule out a second line.
            EXPECT_LE(words.height(), QFontMetricsF(title->property("font").value<QFont>()).height() * 1.5) << width;
            EXPECT_NEAR(words.center().x(), width / 2.0, 1) << width;
        }
    }
    // Back to the editor's width for the stored picture, as the loop ends at 720.
    find("character-picker")->setWidth(400);
    test::spinFor(std::chrono::milliseconds(50));
    shoot("character-picker-400");
}

}  // namespace
