/*
 * Opens a shared library by name when an entry is first asked for and checks the error texts for a
 * missing entry and a missing library.
 */
#include "platform/ondemandlibrary.h"

#include <gtest/gtest.h>

using namespace pellix::platform;

namespace {

TEST(OnDemandLibrary, OpensOnTheFirstEntryAndNamesWhatIsMissing) {
    OnDemandLibrary zlib(QStringLiteral("libz.so.1"), QStringLiteral("compression library"));
    EXPECT_FALSE(zlib.isOpen());
    // Constructing the object loads nothing; this lookup does.
    const auto version = zlib.entry("zlibVersion");
    ASSERT_TRUE(version) << version.error().toStdString();
    EXPECT_TRUE(zlib.isOpen());
    const auto missing = zlib.entry("no_such_entry");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), QStringLiteral("The compression library (libz.so.1) has no entry no_such_entry."));

    OnDemandLibrary absent(QStringLiteral("/nonexistent/libabsent.so"), QStringLiteral("absent library"));
    const QString prefix = QStringLiteral("The absent library (/nonexistent/libabsent.so) could not be opened: ");
    // The second call has to fail with the full message too, including the loader's reason after
    // the prefix, which the size check below confirms.
    for (int call = 0; call < 2; ++call) {  // the first reason stays
        const auto entry = absent.entry("anything");
        ASSERT_FALSE(entry);
        EXPECT_TRUE(entry.error().startsWith(prefix)) << entry.error().toStdString();
        EXPECT_GT(entry.error().size(), prefix.size());
    }
    EXPECT_FALSE(absent.isOpen());
}

}  // namespace
