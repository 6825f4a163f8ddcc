// The vision library opened from a binary without libtorch (which would map OpenCV itself), as the
// app opens it.
#include "imagetools/backgroundremoval.h"
#include "imagetools/imagetoolerror.h"
#include "imagetools/restorefaces.h"
#include "imagetools/visionlibrary.h"

#include "support/mappedlibrary.h"

#include <gtest/gtest.h>

namespace pellix::imagetools {
namespace {

TEST(VisionLibraryTest, OpensOnFirstUseThroughTheRunPathAndBringsOpenCVOnlyThen) {
    EXPECT_FALSE(test::isMapped("libopencv_core"));
    EXPECT_FALSE(test::isMapped("libgdal"));
    EXPECT_FALSE(VisionLibrary::isOpen());
    // A picture too small to look at opens nothing.
    EXPECT_THROW((void)BackgroundRemovalToolProvider::subjectMask(QImage(2, 2, QImage::Format_RGB32)), ImageToolError);
    EXPECT_FALSE(VisionLibrary::isOpen());

    QImage flat(120, 90, QImage::Format_RGB32);
    flat.fill(QColor(128, 130, 135));
    try {
        (void)BackgroundRemovalToolProvider::subjectMask(flat);
        ADD_FAILURE() << "a flat picture had a subject";
    } catch (const ImageToolError &e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("No clear subject found to separate from the background."));
    }
    EXPECT_TRUE(VisionLibrary::isOpen());
    EXPECT_TRUE(test::isMapped("libopencv_core"));
    EXPECT_TRUE(RestoreFacesToolProvider::detectFaceRects(flat).empty());
    // Only the entries are exported, not the code inside.
    const auto inner = VisionLibrary::entry("_ZN6pellix6vision8cascades5bgrOfERK6QImage");
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error(), QStringLiteral("The image vision library (libpellix_vision.so) has no entry "
                                            "_ZN6pellix6vision8cascades5bgrOfERK6QImage."));
}

}  // namespace
}  // namespace pellix::imagetools
