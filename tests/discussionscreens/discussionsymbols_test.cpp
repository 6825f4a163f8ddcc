#include "Pellix_Mac/discussionscreens/discussionsetupviewmodel.h"
#include "Pellix_Mac/discussionscreens/livediscussionviewmodel.h"
#include "design/pelsymbols.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QRawFont>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pellix;

// Every symbol the discussion screens name, in their QML and from their view models, is drawn
// by the icon font (a missing one draws nothing).
TEST(DiscussionSymbols, EverySymbolTheScreensNameHasAGlyph) {
    ASSERT_TRUE(design::PelSymbols::loadFont());
    const QRawFont font = QRawFont::fromFont(QFont(design::PelSymbols::fontFamily(), 16));
    ASSERT_TRUE(font.isValid());
    QStringList names;
    const QDir qml(QStringLiteral(":/qt/qml/Pellix/Discussion/qml"));
    const auto files = qml.entryList({QStringLiteral("*.qml")});
    ASSERT_GE(files.size(), 3);
    // Every literal of what a symbol is set to, but not the ones it is compared with.
    const QRegularExpression symbolLine(QStringLiteral(R"re(\b(?:name|systemImage|symbol)\s*:([^;}\n]*))re"));
    const QRegularExpression literal(QStringLiteral(R"re((?<![=!]= )"([a-z][a-z0-9.]*)")re"));
    for (const auto &file : files) {
        QFile f(qml.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        for (const auto &line : symbolLine.globalMatch(text))
            for (const auto &m : literal.globalMatch(line.captured(1))) names << m.captured(1);
    }
    for (const auto &g : discussionscreens::DiscussionSetupViewModel::goalSuggestions()) names << g.toMap().value("symbol").toString();
    names << discussionscreens::speakerLook(QStringLiteral("Orchestrator"), {}).avatarSystemImage
          << discussionscreens::speakerLook(std::nullopt, {}).avatarSystemImage;
    names.removeDuplicates();
    EXPECT_GE(names.size(), 25);
    for (const auto &name : names) {
        const QString glyph = design::PelSymbols::glyph(name);
        ASSERT_EQ(glyph.size(), 1) << name.toStdString();
        EXPECT_TRUE(font.supportsCharacter(glyph.front())) << name.toStdString();
    }
}
