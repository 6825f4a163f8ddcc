#include "imagetools/backgroundremoval.h"

#include "imagetools/cascades.h"
#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolpixels.h"

#include "async/poolwork.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>
#include <opencv2/ximgproc.hpp>

#include <exception>
#include <utility>

namespace pellix::imagetools {

namespace {

constexpr int grabCutIterations = 5;

QString noSubject() {
    return QStringLiteral("No clear subject found to separate from the background.");
}

// Salient pixels as GrabCut's probable foreground, the frame as sure background.
std::optional<cv::Mat> salientSeeds(const cv::Mat &bgr) {
    auto saliency = cv::saliency::StaticSaliencyFineGrained::create();
    cv::Mat map;
    if (!saliency->computeSaliency(bgr, map) || map.empty()) return std::nullopt;
    cv::Mat bytes;
    map.convertTo(bytes, CV_8U, map.depth() == CV_8U ? 1.0 : 255.0);
    double low = 0, high = 0;
    cv::minMaxLoc(bytes, &low, &high);
    if (high - low < 16) return std::nullopt;  // a flat map: nothing stands out
    cv::Mat salient;
    cv::threshold(bytes, salient, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const int area = cv::countNonZero(salient);
    if (area == 0 || area > int(salient.total() * 0.9)) return std::nullopt;
    cv::Mat seeds(bgr.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
    seeds.setTo(cv::GC_PR_FGD, salient);
    const int frame = std::max(1, std::min(bgr.cols, bgr.rows) / 50);
    seeds.rowRange(0, frame).setTo(cv::GC_BGD);
    seeds.rowRange(bgr.rows - frame, bgr.rows).setTo(cv::GC_BGD);
    seeds.colRange(0, frame).setTo(cv::GC_BGD);
    seeds.colRange(bgr.cols - frame, bgr.cols).setTo(cv::GC_BGD);
    return seeds;
}

// The union of the person cascades' boxes, widened by a quarter each way.
std::optional<cv::Rect> personBox(const cv::Mat &bgr) {
    const cv::Mat grey = cascades::equalisedGrey(bgr);
    cv::Rect all;
    for (const char *name : {cascades::upperBody, cascades::fullBody, cascades::frontalFace}) {
        for (const cv::Rect &b : cascades::detect(grey, name)) {
            const cv::Rect wide(b.x - b.width / 4, b.y - b.height / 4, b.width * 3 / 2, b.height * 3 / 2);
            all = all.empty() ? wide : (all | wide);
        }
    }
    all &= cv::Rect(1, 1, bgr.cols - 2, bgr.rows - 2);
    if (all.width < 2 || all.height < 2) return std::nullopt;
    return all;
}

std::optional<cv::Mat> foreground(const cv::Mat &bgr) {
    cv::Mat labels, background, foregroundModel;
    if (auto seeds = salientSeeds(bgr)) {
        labels = *seeds;
        cv::grabCut(bgr, labels, cv::Rect(), background, foregroundModel, grabCutIterations, cv::GC_INIT_WITH_MASK);
    } else if (const auto box = personBox(bgr)) {
        cv::grabCut(bgr, labels, *box, background, foregroundModel, grabCutIterations, cv::GC_INIT_WITH_RECT);
    } else {
        return std::nullopt;
    }
    cv::Mat subject = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    if (cv::countNonZero(subject) == 0) return std::nullopt;
    return subject;
}

}  // namespace

QImage BackgroundRemovalToolProvider::subjectMask(const QImage &source) {
    if (source.isNull() || source.width() < 4 || source.height() < 4) throw ImageToolError::invalidInput(noSubject());
    // GrabCut at the working size: at the source's full size it would take minutes.
    const cv::Mat working = cascades::bgrOf(ImageToolPixels::fitToWorkingSize(source));
    const auto subject = foreground(working);
    if (!subject) throw ImageToolError::invalidInput(noSubject());
    cv::Mat soft;
    subject->convertTo(soft, CV_32F, 1.0 / 255.0);
    const cv::Mat full = cascades::bgrOf(source);
    if (soft.size() != full.size()) cv::resize(soft, soft, full.size(), 0, 0, cv::INTER_LINEAR);
    const int radius = std::max(2, std::max(full.cols, full.rows) / 200);
    cv::Mat guided;
    cv::ximgproc::guidedFilter(full, soft, guided, radius, 1e-3);
    cv::Mat bytes;
    guided.convertTo(bytes, CV_8U, 255.0);  // saturating
    QImage mask(source.width(), source.height(), QImage::Format_Grayscale8);
    if (mask.isNull()) throw ImageToolError::invalidInput(QStringLiteral("Failed to allocate the mask buffer."));
    for (int y = 0; y < mask.height(); ++y) std::memcpy(mask.scanLine(y), bytes.ptr(y), size_t(mask.width()));
    return mask;
}

QImage BackgroundRemovalToolProvider::compose(const QImage &source, const QImage &mask) {
    QImage out = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage grey = mask.size() == source.size() ? mask.convertToFormat(QImage::Format_Grayscale8)
                                                      : mask.scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                                            .convertToFormat(QImage::Format_Grayscale8);
    if (out.isNull() || grey.isNull())
        throw ImageToolError::invalidInput(QStringLiteral("Couldn't compose the transparent-background result."));
    for (int y = 0; y < out.height(); ++y) {
        uchar *row = out.scanLine(y);
        const uchar *m = grey.constScanLine(y);
        for (int x = 0; x < out.width(); ++x) {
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
    if (outcome.second) std::rethrow_exception(outcome.second);
    co_return outcome.first;
}

}  // namespace pellix::imagetools
