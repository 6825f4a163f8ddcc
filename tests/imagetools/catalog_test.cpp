/*
 * Pins down the fixed catalogue of tool models and the texts of the tool errors. The catalogue is
 * read in three ways, by tool, by variant id and as a whole, and the tests check that the three
 * agree.
 */
#include "imagetools/imagetoolerror.h"
#include "imagetools/toolmodelcatalog.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

using namespace pellix::imagetools;

TEST(ToolModelCatalogTest, ListsEachToolsVariantsInOrderAndFindsAnyById) {
    const auto ids = [](const QList<ToolModelVariant> &list) {
        QStringList out;
        for (const auto &v : list) out << v.id;
        return out;
    };
    // The lists are compared as a whole, so a changed order fails as well as a missing or added
    // id.
    EXPECT_EQ(ids(ToolModelCatalog::variants(QStringLiteral("upscale"))),
              QStringList({"upscale-general-x4plus", "upscale-general-x2plus", "upscale-anime-x4plus-6b",
                           "upscale-animevideov3", "upscale-general-x4v3"}));
    EXPECT_EQ(ids(ToolModelCatalog::variants(QStringLiteral("colorize"))),
              QStringList({"colorize-modelscope", "colorize-paper-tiny", "colorize-artistic"}));
    EXPECT_EQ(ToolModelCatalog::variants(QStringLiteral("removeObject")).size(), 4);
    EXPECT_EQ(ToolModelCatalog::variants(QStringLiteral("restoreFaces")).size(), 1);
    EXPECT_EQ(ToolModelCatalog::variants(QStringLiteral("deblur")).size(), 1);
    // A tool without variants, a wrongly cased id and an empty id all give an empty list, so the
    // lookup is case-sensitive and has no error of its own.
    for (const char *none : {"removeBackground", "Upscale", ""})
        EXPECT_TRUE(ToolModelCatalog::variants(QString::fromUtf8(none)).isEmpty()) << none;

    // A variant the upscale tool cannot run is still found.
    const auto video = ToolModelCatalog::variant(QStringLiteral("upscale-animevideov3"));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->sizeBytes, 1247050);
    EXPECT_EQ(video->subtitle, QString::fromUtf8("621K params \u00b7 anime video frames"));
    // This is a tool id and not a variant id: the lookup needs the full id and does not match a
    // prefix.
    EXPECT_FALSE(ToolModelCatalog::variant(QStringLiteral("upscale")));

    // Ids are unique, name files, and every row carries a well-formed digest under its tool.
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    QSet<QString> seen;
    for (const auto &v : ToolModelCatalog::all()) {
        EXPECT_FALSE(seen.contains(v.id)) << v.id.toStdString();
        seen.insert(v.id);
        // Stops the test here when a digest is missing, because the next line dereferences it.
        ASSERT_TRUE(v.sha256);
        EXPECT_TRUE(hex.match(*v.sha256).hasMatch()) << v.id.toStdString();
        // The file name is the same for all variants, so it cannot tell two of them apart; the id
        // has to.
        EXPECT_EQ(v.fileName, QStringLiteral("model.safetensors"));
        EXPECT_TRUE(ToolModelCatalog::variants(v.toolId).contains(v));
    }
    // Adds up the lists above: 5 upscale, 3 colorize, 4 removeObject, 1 restoreFaces and 1 deblur.
    // A row under some other tool would break the sum.
    EXPECT_EQ(seen.size(), 14);
}

TEST(ImageToolErrorTest, DescribesEachCase) {
    EXPECT_EQ(ImageToolError::invalidInput(QStringLiteral("Exactly this.")).errorDescription(), QStringLiteral("Exactly this."));
    EXPECT_EQ(ImageToolError::modelNotDownloaded().errorDescription(),
              QStringLiteral("This tool's model hasn't finished downloading yet."));
    EXPECT_EQ(ImageToolError::outOfMemory().errorDescription(),
              QStringLiteral("This model needs more memory than is available on this device."));
    // The exception text must match the description, so code that catches only std::exception
    // reports the same message.
    EXPECT_STREQ(ImageToolError::outOfMemory().what(), "This model needs more memory than is available on this device.");
}
