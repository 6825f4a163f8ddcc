// The add-memory sheet: what it hands to memory, and its QML drawn offscreen over the view
// model (its flows on the root's services are in approot_test.cpp).
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/memoryscreens/addmemoryviewmodel.h"

#include "design/peldesignmodule.h"
#include "design/pelsymbols.h"
#include "design/peltheme.h"
#include "guisupport/finditem.h"
#include "support/testsupport.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

using namespace pellix;
using memoryscreens::AddMemoryViewModel;

namespace {

// Checks the request built from the typed text without storing anything. The category, pin,
// importance and user-created flag are the same for every row, as they do not depend on the
// content or tags.
TEST(AddMemorySheet, WhatSaveHandsToMemory) {
    struct Row {
        const char *name;
        QString content, tags;
        QString text;
        QStringList storedTags;
        QString summary;
    };
    // Long enough to show that only the summary is cut: the text keeps all 200 characters and the
    // summary the first 80.
    const QString twoHundred = QString(200, QLatin1Char('x'));
    // Tags are split at commas, trimmed, and dropped when nothing is left, so ",, Swift
    // ,\t,project-X,  ,api keys " gives Swift, project-X and "api keys", with case and inner
    // spaces kept. "user_created" is then added last without a check for repeats, so typing it
    // yields it twice. The summary is cut from the content as typed, which is why the padded row
    // keeps its leading spaces there and loses them in the text.
    const std::vector<Row> rows{
        {"the defaults", QStringLiteral("I take the 8:10 train"), QString(), QStringLiteral("I take the 8:10 train"),
         {QStringLiteral("user_created")}, QStringLiteral("I take the 8:10 train")},
        {"empty, blank and padded pieces", QStringLiteral("note"), QStringLiteral(",, Swift ,\t,project-X,  ,api keys "),
         QStringLiteral("note"),
         {QStringLiteral("Swift"), QStringLiteral("project-X"), QStringLiteral("api keys"), QStringLiteral("user_created")},
         QStringLiteral("note")},
        {"repeats stay", QStringLiteral("note"), QStringLiteral("a,a,user_created"), QStringLiteral("note"),
         {QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("user_created"), QStringLiteral("user_created")},
         QStringLiteral("note")},
        {"leading spaces: trimmed text, summary as typed", QStringLiteral("  \n spaced out"), QString(),
         QStringLiteral("spaced out"), {QStringLiteral("user_created")}, QStringLiteral("  \n spaced out")},
        {"200 characters: whole text, 80 in the summary", twoHundred, QString(), twoHundred,
         {QStringLiteral("user_created")}, twoHundred.left(80)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Null services are enough here, because request() only reads the fields set on the sheet.
        // Each row gets a new sheet, so no tags carry over.
        AddMemoryViewModel sheet(nullptr, nullptr);
        sheet.setContent(row.content);
        sheet.setTagsText(row.tags);
        const chat::MemoryStoreRequest r = sheet.request();
        EXPECT_EQ(r.text, row.text);
        EXPECT_EQ(r.tags, row.storedTags);
        EXPECT_EQ(r.summary, row.summary);
        EXPECT_EQ(r.category, QStringLiteral("user"));
        EXPECT_TRUE(r.isPinned);
        EXPECT_TRUE(r.isUserCreated);
        EXPECT_DOUBLE_EQ(r.importance, 0.9);
        // These optional fields stay unset, so a memory typed by hand names no thread and no
        // agent.
        EXPECT_FALSE(r.threadId || r.agentName || r.unlessClearedSince);
    }

    // Every symbol the rows draw is one the icon font has: an unknown name draws nothing.
    for (const auto &c : AddMemoryViewModel::categoryRows())
        EXPECT_TRUE(design::PelSymbols::contains(c.symbol)) << c.symbol.toStdString();

    // The placeholder and Save follow different rules: any character hides the placeholder, but
    // Save needs one that is not whitespace. So " \n\t " hides the first without enabling the
    // second, and " x " does both.
    AddMemoryViewModel sheet(nullptr, nullptr);
    EXPECT_TRUE(sheet.showsPlaceholder());
    EXPECT_FALSE(sheet.canSave());
    sheet.setContent(QStringLiteral(" \n\t "));
    EXPECT_FALSE(sheet.showsPlaceholder()) << "any character hides it";
    EXPECT_FALSE(sheet.canSave()) << "blank text";
    sheet.setContent(QStringLiteral(" x "));
    EXPECT_TRUE(sheet.canSave());
}

// The sheet's QML over a view model: the placeholder, Save, one selected category.
TEST(AddMemorySheetScreen, ThePlaceholderSaveAndTheCategoryRows) {
    // Declared before the view, so it is destroyed after it and stays valid while the QML items
    // that use it are torn down.
    design::PelTheme theme{nullptr, nullptr};
    design::PelTheme::provide(&theme);
    QQuickView view;
    design::installDesign(*view.engine());
    AddMemoryViewModel sheet(nullptr, nullptr);
    // Must come before setSource(), since initial properties are applied while the root object is
    // being created.
    view.setInitialProperties({{"sheet", QVariant::fromValue<QObject *>(&sheet)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(600, 640);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Memory/qml/AddMemorySheet.qml")));
    // Stops the test here if the QML did not load, with the first load error as the message,
    // because everything below needs a root object.
    ASSERT_EQ(view.status(), QQuickView::Ready) << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
    view.show();
    const auto find = [&](const QString &name) { return test::findItem(view.rootObject(), name); };
    // An item that is missing counts as not visible. isVisible() also takes the parents into
    // account, so an item inside a hidden parent counts as hidden too.
    const auto visible = [&](const QString &name) {
        QQuickItem *item = find(name);
        return item && item->isVisible();
    };
    // Writes a picture of the window for a person to look at. The result is not checked, so a
    // failed write does not fail the test. Without PELLIX_DATA_ROOT the pictures go to the
    // temporary folder.
    const auto save = [&](const QString &name) {
        const QString folder = qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath());
        QDir().mkpath(folder);
        view.grabWindow().save(QDir(folder).filePath(name));
    };
    EXPECT_TRUE(visible(QStringLiteral("add-memory-placeholder")));
    EXPECT_FALSE(find(QStringLiteral("add-memory-save"))->isEnabled());
    save(QStringLiteral("add-memory-empty.png"));

    sheet.setContent(QStringLiteral(" "));
    EXPECT_FALSE(visible(QStringLiteral("add-memory-placeholder")));
    sheet.setContent(QStringLiteral("Tea, not coffee"));
    EXPECT_TRUE(find(QStringLiteral("add-memory-save"))->isEnabled());

    // Exactly one row carries the checkmark, and a click moves it.
    const auto checked = [&] {
        QStringList rows;
        for (const auto &c : AddMemoryViewModel::categoryRows())
            if (QQuickItem *row = find(QStringLiteral("add-memory-category-") + c.value);
                row && test::findItem(row, QStringLiteral("add-memory-checkmark"))->isVisible())
                rows << c.value;
        return rows;
    };
    EXPECT_EQ(checked(), QStringList{QStringLiteral("user")});
    // Emits the row's clicked signal directly, with no mouse event, so the row's position and size
    // play no part. The next two lines follow the click to the view model and back to the
    // checkmark.
    QMetaObject::invokeMethod(find(QStringLiteral("add-memory-category-preference")), "clicked");
    EXPECT_EQ(sheet.category(), QStringLiteral("preference"));
    EXPECT_EQ(checked(), QStringList{QStringLiteral("preference")});
    save(QStringLiteral("add-memory-filled.png"));
}

}  // namespace
