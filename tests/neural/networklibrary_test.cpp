/*
 * Takes the image networks' library from not loaded to open, looks up entries in it by name, then
 * tries to open a path that does not exist. Lookups and opens hand back either a value or an error
 * text, so the tests check the exact words a caller would get.
 */
#include "neural/networklibrary.h"

#include "support/mappedlibrary.h"

#include <gtest/gtest.h>

namespace pellix::neural {
namespace {

// Mapping and opening belong to the whole process, so the first two expectations hold only if
// nothing has opened the library before this test runs.
TEST(NetworkLibraryTest, OpensOnFirstUseThroughTheRunPathAndBringsLibtorchOnlyThen) {
    EXPECT_FALSE(test::isMapped("libtorch_cpu"));
    EXPECT_FALSE(NetworkLibrary::isOpen());
    NetworkLibrary::capThreads(2);
    const auto entry = NetworkLibrary::entry("pellix_tool_networks");
    ASSERT_TRUE(entry) << entry.error().toStdString();
    EXPECT_NE(*entry, nullptr);
    EXPECT_TRUE(NetworkLibrary::isOpen());
    EXPECT_TRUE(test::isMapped("libtorch_cpu"));
    for (const char *symbol : {"pellix_cap_threads", "pellix_prepare_thread", "pellix_diffusion_pipelines"})
        EXPECT_TRUE(NetworkLibrary::entry(symbol)) << symbol;
    // Only the entries are exported, not the tree's code inside.
    const auto inner = NetworkLibrary::entry("_ZN6pellix6neural12TorchThreads3capEi");
    // An open library does not make a lookup succeed: an unexported name gives an error that
    // repeats the symbol.
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error(), QStringLiteral("The image networks' library (libpellix_networks.so) has no entry "
                                            "_ZN6pellix6neural12TorchThreads3capEi."));
}

TEST(NetworkLibraryTest, AMissingLibraryIsAnErrorNamingItNotACrash) {
    const auto opened = NetworkLibrary::open(QStringLiteral("/nonexistent/libpellix_networks.so"));
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().startsWith(
        QStringLiteral("The image networks' library (/nonexistent/libpellix_networks.so) could not be opened: ")))
        << opened.error().toStdString();
    // The loader's own reason follows (in the process's language).
    EXPECT_GT(opened.error().size(), QStringLiteral("The image networks' library (/nonexistent/libpellix_networks.so) could not be opened: ").size());
}

}  // namespace
}  // namespace pellix::neural
