/*
 * Forwards both calls to a single process-wide library object, so entry() and isOpen() speak of
 * the same library.
 */
#include "imagetools/visionlibrary.h"

#include "platform/ondemandlibrary.h"

namespace pellix::imagetools::VisionLibrary {

namespace {

// Being a function-local static, the object is built on first use, and only once even when several
// threads arrive together.
platform::OnDemandLibrary &library() {
    static platform::OnDemandLibrary opened(QString::fromLatin1(fileName), QStringLiteral("image vision library"));
    return opened;
}

}  // namespace

std::expected<void *, QString> entry(const char *symbol) { return library().entry(symbol); }

bool isOpen() { return library().isOpen(); }

}  // namespace pellix::imagetools::VisionLibrary
