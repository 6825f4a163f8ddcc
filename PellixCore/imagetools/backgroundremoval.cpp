/*
 * Cuts the subject out of a picture in two steps: subjectMask() asks the vision library for a grey
 * mask, and compose() turns that mask into the alpha channel. process() runs both on the pool and
 * brings a failure back as a value, to be thrown again in the awaiting coroutine. Both steps
 * report failure by throwing ImageToolError, so neither returns a null picture as a sign of it.
 */
#include "imagetools/backgroundremoval.h"

#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolpixels.h"
#include "imagetools/visionlibrary.h"

#include "async/poolwork.h"

#include <exception>
#include <utility>

namespace pellix::imagetools {

namespace {

QString noSubject() {
    return QStringLiteral("No clear subject found to separate from the background.");
}

}  // namespace

QImage BackgroundRemovalToolProvider::subjectMask(const QImage &source) {
    // Null or tiny input is turned away before the library is looked up, with the same message as
    // a picture in which nothing was found.
    if (source.isNull() || source.width() < 4 || source.height() < 4) throw ImageToolError::invalidInput(noSubject());
    const auto entry = VisionLibrary::entry(VisionLibrary::subjectMaskEntry);
    if (!entry) throw ImageToolError::invalidInput(entry.error());
    // The entry comes back untyped, so the SubjectMask signature must match the library's function
    // exactly.
    const auto find = reinterpret_cast<VisionLibrary::SubjectMask>(*entry);
    QImage mask;
    switch (find(source, ImageToolPixels::fitToWorkingSize(source), mask)) {
    case VisionStatus::done: return mask;
    case VisionStatus::noSubject: throw ImageToolError::invalidInput(noSubject());
    case VisionStatus::outOfMemory: throw ImageToolError::outOfMemory();
    // Leaves the switch for the throw below, which also takes in a value outside the listed ones.
    case VisionStatus::noMaskBuffer: break;
    }
    throw ImageToolError::invalidInput(QStringLiteral("Failed to allocate the mask buffer."));
}

QImage BackgroundRemovalToolProvider::compose(const QImage &source, const QImage &mask) {
    QImage out = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // The mask must have the source's size, since the loop reads both rows with the same x and y.
    const QImage grey = mask.size() == source.size() ? mask.convertToFormat(QImage::Format_Grayscale8)
                                                      : mask.scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                                            .convertToFormat(QImage::Format_Grayscale8);
    if (out.isNull() || grey.isNull())
        throw ImageToolError::invalidInput(QStringLiteral("Couldn't compose the transparent-background result."));
    for (int y = 0; y < out.height(); ++y) {
        uchar *row = out.scanLine(y);
        const uchar *m = grey.constScanLine(y);
        for (int x = 0; x < out.width(); ++x) {
            // With colour 200 and mask 128, 200 * 128 / 255 is 100.39, stored as 100 with alpha
            // 128. Truncating keeps each colour at or below its alpha, as the premultiplied format
            // requires.
            const double f = m[x] / 255.0;
            for (int c = 0; c < 3; ++c) row[4 * x + c] = uchar(row[4 * x + c] * f);
            row[4 * x + 3] = m[x];
        }
    }
    return out;
}

QCoro::Task<QImage> BackgroundRemovalToolProvider::process(QImage image, QString, std::optional<QImage>) {
    // A picture without a subject throws: carried back here, since nothing may escape the pool.
    using Outcome = std::pair<QImage, std::exception_ptr>;
    std::function<Outcome()> work = [image]() -> Outcome {
        try {
            return {compose(image, subjectMask(image)), nullptr};
        } catch (...) {
            return {QImage(), std::current_exception()};
        }
    };
    auto running = async::onPool<Outcome>(std::move(work));
    const Outcome outcome = co_await std::move(running);
    // Throwing here puts the error into this task, so the caller catches the original exception on
    // its await.
    if (outcome.second) std::rethrow_exception(outcome.second);
    co_return outcome.first;
}

}  // namespace pellix::imagetools
