#include "design/pelsymbols.h"

#include <QFontDatabase>
#include <QHash>
#include <QLoggingCategory>

#include <mutex>

Q_LOGGING_CATEGORY(lcDesign, "pellix.design")

namespace pellix::design {

namespace {

const QHash<QString, char32_t> &table() {
    // One row per system symbol the screens name, mapped to its Material Icons code point.
    static const QHash<QString, char32_t> rows{
        {QStringLiteral("mic.fill"), 0xe029},
        {QStringLiteral("square.and.arrow.down"), 0xe2c4},
        {QStringLiteral("shippingbox"), 0xe1a1},
        {QStringLiteral("flag"), 0xe153},
        {QStringLiteral("hand.raised.fill"), 0xe925},
        {QStringLiteral("checkmark.shield"), 0xe8e8},
        {QStringLiteral("cursorarrow.click.2"), 0xe913},
        {QStringLiteral("pencil.circle.fill"), 0xe3c9},
        {QStringLiteral("mic.slash.fill"), 0xe02b},
        {QStringLiteral("waveform"), 0xe1b8},
        {QStringLiteral("sparkles"), 0xe65f},
        {QStringLiteral("dot.radiowaves.left.and.right"), 0xe1e2},
        {QStringLiteral("pause.fill"), 0xe034},
        {QStringLiteral("exclamationmark"), 0xe645},
        {QStringLiteral("info.circle.fill"), 0xe88e},
        {QStringLiteral("info.circle"), 0xe88f},
        {QStringLiteral("checkmark.circle.fill"), 0xe86c},
        {QStringLiteral("slash.circle"), 0xe14b},
        {QStringLiteral("speaker.slash"), 0xe04f},
        {QStringLiteral("person.3.sequence"), 0xe7fc},
        {QStringLiteral("arrow.down.circle"), 0xf181},
        {QStringLiteral("exclamationmark.triangle.fill"), 0xe002},
        {QStringLiteral("exclamationmark.octagon.fill"), 0xe160},
        {QStringLiteral("xmark"), 0xe5cd},
        {QStringLiteral("brain"), 0xea4a},
        {QStringLiteral("gearshape"), 0xe8b8},
        {QStringLiteral("magnifyingglass"), 0xe8b6},
        {QStringLiteral("plus"), 0xe145},
        {QStringLiteral("star.fill"), 0xe838},
        {QStringLiteral("chevron.right"), 0xe5cc},
        {QStringLiteral("arrow.uturn.backward.circle"), 0xe8ba},
        {QStringLiteral("arrow.right.circle"), 0xe5c8},
        {QStringLiteral("bubble.left.and.bubble.right"), 0xe8af},
        {QStringLiteral("tray"), 0xe156},
        {QStringLiteral("doc.text"), 0xe873},
        {QStringLiteral("folder"), 0xe2c7},
        {QStringLiteral("bolt.fill"), 0xea0b},
        {QStringLiteral("person.crop.circle"), 0xe853},
        {QStringLiteral("person.crop.circle.fill"), 0xe853},
        {QStringLiteral("lock.fill"), 0xe897},
        {QStringLiteral("trash"), 0xe872},
        {QStringLiteral("square.and.arrow.up"), 0xe6b8},
        {QStringLiteral("arrow.clockwise"), 0xe5d5},
        {QStringLiteral("paperplane.fill"), 0xe163},
        {QStringLiteral("chart.bar.fill"), 0xe26b},
        {QStringLiteral("clock"), 0xe8b5},
        {QStringLiteral("globe"), 0xe894},
        {QStringLiteral("book"), 0xea19},
        {QStringLiteral("cpu"), 0xe322},
        {QStringLiteral("aspectratio"), 0xe85b},
        {QStringLiteral("wrench.and.screwdriver"), 0xe869},
        {QStringLiteral("person.3"), 0xf233},
        {QStringLiteral("folder.badge.gearshape"), 0xe617},
        {QStringLiteral("photo.on.rectangle.angled"), 0xe413},
        {QStringLiteral("ellipsis.circle"), 0xe5d3},
        {QStringLiteral("tablecells"), 0xe265},
        {QStringLiteral("exclamationmark.triangle"), 0xe002},
        {QStringLiteral("translate"), 0xe8e2},
        {QStringLiteral("square.and.pencil"), 0xe3c9},
        {QStringLiteral("message"), 0xe0c9},
        {QStringLiteral("arrow.triangle.branch"), 0xe0b6},
        {QStringLiteral("square.split.2x1"), 0xe949},
        {QStringLiteral("lock.shield"), 0xe9e0},
        // The chat reading views and the model picker.
        {QStringLiteral("chevron.left"), 0xe5cb},
        {QStringLiteral("chevron.up"), 0xe5ce},
        {QStringLiteral("chevron.down"), 0xe5cf},
        {QStringLiteral("checkmark"), 0xe5ca},
        {QStringLiteral("checkmark.square.fill"), 0xe834},
        {QStringLiteral("square"), 0xe835},
        {QStringLiteral("doc.on.doc"), 0xe14d},
        {QStringLiteral("safari"), 0xe87a},  // the open-in-browser button: a compass
        {QStringLiteral("text.append"), 0xe26c},
        {QStringLiteral("brain.head.profile"), 0xea4a},
        {QStringLiteral("arrow.up.circle.fill"), 0xe5d8},
        {QStringLiteral("arrow.up"), 0xe5d8},
        {QStringLiteral("arrow.counterclockwise"), 0xe042},
        {QStringLiteral("chart.line.uptrend.xyaxis"), 0xe8e5},
        {QStringLiteral("pause.circle.fill"), 0xe035},
        {QStringLiteral("play.fill"), 0xe037},
        {QStringLiteral("stop.circle.fill"), 0xe047},
        {QStringLiteral("person.2.fill"), 0xe7fb},
        {QStringLiteral("minus.circle.fill"), 0xe15c},
        {QStringLiteral("clock.fill"), 0xe8b5},
        {QStringLiteral("stop.fill"), 0xe047},
        {QStringLiteral("xmark.circle.fill"), 0xe5c9},
        {QStringLiteral("slider.horizontal.3"), 0xe429},
        {QStringLiteral("chevron.up.chevron.down"), 0xe5d7},
        {QStringLiteral("doc.fill"), 0xe873},
        // The model chip and the picker's provider rows.
        {QStringLiteral("cloud"), 0xe2bd},
        {QStringLiteral("server.rack"), 0xe875},
        {QStringLiteral("desktopcomputer"), 0xe30a},
        {QStringLiteral("apple.intelligence"), 0xe65f},
        // The settings window.
        {QStringLiteral("doc.text.fill"), 0xe873},
        {QStringLiteral("shield.checkered"), 0xe32a},
        {QStringLiteral("building.2.fill"), 0xe0af},
        {QStringLiteral("cpu.fill"), 0xe322},
        {QStringLiteral("plus.circle.fill"), 0xe147},
        {QStringLiteral("square.grid.2x2"), 0xe5c3},
        {QStringLiteral("puzzlepiece.extension"), 0xe87b},
        {QStringLiteral("creditcard"), 0xe870},
        {QStringLiteral("arrow.up.right.square"), 0xe89e},
        {QStringLiteral("list.bullet.rectangle.portrait"), 0xe0ee},
        {QStringLiteral("xmark.octagon.fill"), 0xe888},
        {QStringLiteral("key.slash"), 0xe0da},
        {QStringLiteral("key.fill"), 0xe0da},
        {QStringLiteral("location.slash.fill"), 0xe0c7},
        {QStringLiteral("icloud"), 0xe2c1},
        {QStringLiteral("photo.fill"), 0xe3f4},
        {QStringLiteral("gearshape.fill"), 0xe8b8},
        {QStringLiteral("text.bubble.fill"), 0xe0b7},
        {QStringLiteral("doc.text.magnifyingglass"), 0xea17},
        {QStringLiteral("person.crop.circle.badge.xmark"), 0xe14b},
        {QStringLiteral("person.crop.circle.badge.checkmark"), 0xe174},
        {QStringLiteral("person.crop.circle.badge.exclamationmark"), 0xf03e},
        {QStringLiteral("checkmark.shield.fill"), 0xe8e8},
        {QStringLiteral("shield.slash"), 0xe9e0},
        {QStringLiteral("lock.shield.fill"), 0xe9e0},
        {QStringLiteral("creditcard.fill"), 0xe870},
        {QStringLiteral("sparkle"), 0xe65f},
        {QStringLiteral("diamond.fill"), 0xead5},
        {QStringLiteral("wand.and.stars"), 0xe663},
        // The chat window's More menu, message rows and their menus.
        {QStringLiteral("ellipsis"), 0xe5d3},
        {QStringLiteral("bookmark"), 0xe867},
        {QStringLiteral("bookmark.fill"), 0xe866},
        {QStringLiteral("brain.fill"), 0xea4a},
        {QStringLiteral("pencil"), 0xe3c9},
        {QStringLiteral("function"), 0xe24a},
        {QStringLiteral("cloud.sun.fill"), 0xe430},
        {QStringLiteral("arrow.left.arrow.right"), 0xe8d4},
        {QStringLiteral("timer"), 0xe425},
        {QStringLiteral("text.quote"), 0xe244},
        {QStringLiteral("eye.fill"), 0xe8f4},
        {QStringLiteral("paintbrush.fill"), 0xe3ae},
        {QStringLiteral("calendar"), 0xe878},
        {QStringLiteral("checklist"), 0xe6b1},
        {QStringLiteral("doc.on.clipboard"), 0xe14f},
        {QStringLiteral("wand.and.rays"), 0xe663},
        {QStringLiteral("speaker.wave.2"), 0xe050},
        {QStringLiteral("speaker.wave.2.fill"), 0xe050},
        {QStringLiteral("books.vertical"), 0xe02f},
        {QStringLiteral("xmark.circle"), 0xe888},
        {QStringLiteral("minus.circle"), 0xe15d},
        {QStringLiteral("arrow.triangle.2.circlepath"), 0xe627},
        {QStringLiteral("hourglass"), 0xe88b},
        {QStringLiteral("doc.richtext"), 0xef42},
        {QStringLiteral("doc.plaintext"), 0xe873},
        // The research screens: a sub-question still open, the weekly re-run.
        {QStringLiteral("circle"), 0xe836},
        {QStringLiteral("clock.badge"), 0xe856},
        // The memory screens' categories.
        {QStringLiteral("person.fill"), 0xe7fd},
        {QStringLiteral("heart.fill"), 0xe87d},
        {QStringLiteral("checkmark.seal.fill"), 0xef76},
        {QStringLiteral("tray.full.fill"), 0xe97f},
        {QStringLiteral("bubble.left.fill"), 0xe0ca},
        {QStringLiteral("bubble.left.and.bubble.right.fill"), 0xe0bf},
        {QStringLiteral("circle.fill"), 0xef4a},
        {QStringLiteral("pin.fill"), 0xf10d},
        {QStringLiteral("pin.slash.fill"), 0xf10d},
        {QStringLiteral("arrow.right.circle.fill"), 0xeaaa},
        {QStringLiteral("arrow.up.arrow.down"), 0xe8d5},
        {QStringLiteral("star"), 0xe83a},
        {QStringLiteral("eye"), 0xe8f4},
        {QStringLiteral("laptopcomputer"), 0xe31e},
        {QStringLiteral("cloud.fill"), 0xe2bd},
        {QStringLiteral("rectangle.grid.1x2.fill"), 0xe8e9},
        {QStringLiteral("point.3.connected.trianglepath.dotted"), 0xe9f4},
        {QStringLiteral("tag.fill"), 0xe54e},
        {QStringLiteral("clock.arrow.circlepath"), 0xe889},
        {QStringLiteral("person.circle"), 0xe853},
        {QStringLiteral("tag"), 0xe892},
        {QStringLiteral("link"), 0xe157},
        {QStringLiteral("folder.fill"), 0xe2c7},
        {QStringLiteral("books.vertical.fill"), 0xe02f},
        {QStringLiteral("doc.richtext.fill"), 0xe415},
        // The agent editor's avatars.
        {QStringLiteral("brain.head.profile.fill"), 0xea4a},
        {QStringLiteral("lightbulb.fill"), 0xe0f0},
        {QStringLiteral("graduationcap.fill"), 0xe80c},
        {QStringLiteral("wrench.and.screwdriver.fill"), 0xe869},
        {QStringLiteral("shield.fill"), 0xe9e0},
        {QStringLiteral("terminal.fill"), 0xeb8e},
        {QStringLiteral("theatermasks.fill"), 0xea66},
        {QStringLiteral("book.fill"), 0xe865},
        {QStringLiteral("stethoscope"), 0xe3f3},
        {QStringLiteral("hammer.fill"), 0xea3c},
        // The account screen's rows.
        {QStringLiteral("hammer"), 0xea3c},
        {QStringLiteral("clock.badge.checkmark"), 0xe614},
        {QStringLiteral("envelope"), 0xe158},
        {QStringLiteral("hand.raised"), 0xe925},
        {QStringLiteral("leaf.fill"), 0xea35},
        // The local model screens.
        {QStringLiteral("hare.fill"), 0xe9e4},
        {QStringLiteral("gauge.with.dots.needle.100percent"), 0xe9e4},
        {QStringLiteral("scalemass.fill"), 0xeaf6},
        {QStringLiteral("internaldrive.fill"), 0xe1db},
        {QStringLiteral("memorychip"), 0xe30d},
        {QStringLiteral("doc.zipper"), 0xe149},
        {QStringLiteral("arrow.down.circle.fill"), 0xe2c4},
        {QStringLiteral("photo.badge.arrow.down.fill"), 0xe3f4},
        {QStringLiteral("photo.badge.arrow.down"), 0xe3f4},
        {QStringLiteral("chart.bar"), 0xe26b},
        {QStringLiteral("cube.fill"), 0xe1bd},
        {QStringLiteral("sparkles.rectangle.stack.fill"), 0xe661},
        {QStringLiteral("photo.stack.fill"), 0xe413},
        {QStringLiteral("square.stack.3d.up"), 0xe53b},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), 0xe86f},
        {QStringLiteral("sparkle.magnifyingglass"), 0xf02f},
        {QStringLiteral("eye.circle"), 0xe8f4},
        {QStringLiteral("pencil.circle"), 0xe3c9},
        {QStringLiteral("apple.terminal.fill"), 0xeb8e},
        {QStringLiteral("chart.bar.doc.horizontal.fill"), 0xf071},
        {QStringLiteral("paintpalette.fill"), 0xe40a},
        {QStringLiteral("pencil.and.outline"), 0xe746},
        {QStringLiteral("chart.pie.fill"), 0xe6c4},
        {QStringLiteral("lightbulb"), 0xe90f},
        {QStringLiteral("lightbulb.max.fill"), 0xe0f0},
        {QStringLiteral("arrow.uturn.backward.circle.fill"), 0xe8b3},
        {QStringLiteral("chart.bar.xaxis"), 0xe26b},
        {QStringLiteral("externaldrive.fill.badge.checkmark"), 0xe864},
        {QStringLiteral("magnifyingglass.circle.fill"), 0xe8fa},
        {QStringLiteral("person.3.fill"), 0xe7ef},
        {QStringLiteral("person.3.sequence.fill"), 0xf233},
        {QStringLiteral("photo.badge.plus"), 0xe43e},
        {QStringLiteral("photo.stack"), 0xe413},
        {QStringLiteral("photo"), 0xe3f4},
        {QStringLiteral("exclamationmark.circle.fill"), 0xe000},
        {QStringLiteral("arrow.down.to.line"), 0xe2c4},
        {QStringLiteral("sparkles.rectangle.stack"), 0xe661},
        {QStringLiteral("square.grid.2x2.fill"), 0xe5c3},
        {QStringLiteral("square.split.2x1.fill"), 0xe949},
        {QStringLiteral("trophy.fill"), 0xea23},
        {QStringLiteral("checkmark.seal"), 0xef76},
        {QStringLiteral("target"), 0xe55c},
        {QStringLiteral("text.badge.checkmark"), 0xe8ce},
        {QStringLiteral("waveform.circle.fill"), 0xe91f},
        {QStringLiteral("wifi.slash"), 0xe648},
        {QStringLiteral("questionmark.circle"), 0xe8fd},
        {QStringLiteral("questionmark.circle.fill"), 0xe887},
        {QStringLiteral("forward.circle.fill"), 0xe01f},
        {QStringLiteral("pause.circle"), 0xe036},
        {QStringLiteral("play.circle"), 0xe039},
        {QStringLiteral("list.bullet"), 0xe241},
        {QStringLiteral("key.horizontal"), 0xe0da},
        {QStringLiteral("lock.icloud"), 0xe63f},
        {QStringLiteral("iphone.and.arrow.forward"), 0xe326},
        {QStringLiteral("key"), 0xe73c},
        {QStringLiteral("arrow.triangle.merge"), 0xe252},
        {QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"), 0xe629},
        {QStringLiteral("eye.slash"), 0xe8f5},
        {QStringLiteral("chevron.backward"), 0xe5cb},
        {QStringLiteral("text.book.closed"), 0xea19},
        {QStringLiteral("book.closed"), 0xe865},
        {QStringLiteral("list.number"), 0xe242},
        {QStringLiteral("face.smiling"), 0xe7f2},
        {QStringLiteral("ladybug"), 0xe868},
        {QStringLiteral("triangle"), 0xe86b},
    };
    return rows;
}

constexpr auto kFontFile = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

}  // namespace

QString PelSymbols::fontFamily() {
    return QStringLiteral("Material Icons");
}

bool PelSymbols::loadFont() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        loaded = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFile)) >= 0;
        if (!loaded)
            qCWarning(lcDesign) << "icon font not found at" << kFontFile;
    });
    return loaded;
}

QString PelSymbols::glyph(const QString &systemName) {
    const auto it = table().constFind(systemName);
    if (it == table().constEnd())
        return {};
    const char32_t cp = *it;
    return QString::fromUcs4(&cp, 1);
}

bool PelSymbols::contains(const QString &systemName) {
    return table().contains(systemName);
}

}  // namespace pellix::design
