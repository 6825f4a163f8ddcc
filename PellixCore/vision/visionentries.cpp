// The vision library's entries, looked up by name when it is opened (VisionLibrary::entry).
#include "imagetools/visionlibrary.h"
#include "vision/cascades.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>
#include <opencv2/ximgproc.hpp>

#include <cstring>
#include <optional>

// C linkage keeps the plain function name and default visibility exports it, so a lookup by name
// finds the entry.
#define PELLIX_ENTRY extern "C" __attribute__((visibility("default")))

using pellix::imagetools::VisionStatus;
namespace cascades = pellix::vision::cascades;

namespace {

constexpr int grabCutIterations = 5;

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
    // Otsu's method picks the threshold from the histogram, so the 0 given here is ignored.
    cv::threshold(bytes, salient, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const int area = cv::countNonZero(salient);
    // With nothing marked, or more than nine tenths of the picture, the map does not tell subject
    // from background, and foreground() goes on to personBox.
    if (area == 0 || area > int(salient.total() * 0.9)) return std::nullopt;
    // Everything starts as probable background, which GrabCut may still turn over. The frame is
    // written last, so a salient pixel at the edge becomes sure background too.
    cv::Mat seeds(bgr.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
    seeds.setTo(cv::GC_PR_FGD, salient);
    // A fiftieth of the shorter side, at least one pixel: 800 by 600 gives 12, 40 by 30 gives 1.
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
            // A box 100 wide at x 80 becomes 150 wide at x 55, so it gains 25 on each side. It may
            // reach past the picture until the clip below.
            const cv::Rect wide(b.x - b.width / 4, b.y - b.height / 4, b.width * 3 / 2, b.height * 3 / 2);
            all = all.empty() ? wide : (all | wide);
        }
    }
    // Keeps a border of at least one pixel outside the box, because GrabCut learns the background
    // from what lies outside it.
    all &= cv::Rect(1, 1, bgr.cols - 2, bgr.rows - 2);
    if (all.width < 2 || all.height < 2) return std::nullopt;
    return all;
}

// Tries the saliency seeds first and the person boxes only when those give nothing. The mask it
// returns has at least one pixel set.
std::optional<cv::Mat> foreground(const cv::Mat &bgr) {
    cv::Mat labels, background, foregroundModel;
    if (auto seeds = salientSeeds(bgr)) {
        labels = *seeds;
        // In this mode GrabCut reads the labels as its start and overwrites them with the result;
        // the empty rectangle is not used.
        cv::grabCut(bgr, labels, cv::Rect(), background, foregroundModel, grabCutIterations, cv::GC_INIT_WITH_MASK);
    } else if (const auto box = personBox(bgr)) {
        cv::grabCut(bgr, labels, *box, background, foregroundModel, grabCutIterations, cv::GC_INIT_WITH_RECT);
    } else {
        return std::nullopt;
    }
    // Sure and probable foreground both count. A comparison gives 255 where true, which the caller
    // divides down to 1.
    cv::Mat subject = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    if (cv::countNonZero(subject) == 0) return std::nullopt;
    return subject;
}

}  // namespace

// GrabCut runs at the working size (at the source's full size it would take minutes); the mask
// is scaled up and its edges softened by a guided filter over the full picture.
PELLIX_ENTRY VisionStatus pellix_subject_mask(const QImage &source, const QImage &working, QImage &mask) {
    const cv::Mat small = cascades::bgrOf(working);
    if (small.empty()) return VisionStatus::outOfMemory;
    const auto subject = foreground(small);
    if (!subject) return VisionStatus::noSubject;
    cv::Mat soft;
    subject->convertTo(soft, CV_32F, 1.0 / 255.0);
    const cv::Mat full = cascades::bgrOf(source);
    if (full.empty()) return VisionStatus::outOfMemory;
    if (soft.size() != full.size()) cv::resize(soft, soft, full.size(), 0, 0, cv::INTER_LINEAR);
    // A two-hundredth of the longer side, at least 2: 4000 pixels give 20, 300 give 2.
    const int radius = std::max(2, std::max(full.cols, full.rows) / 200);
    cv::Mat guided;
    cv::ximgproc::guidedFilter(full, soft, guided, radius, 1e-3);
    cv::Mat bytes;
    guided.convertTo(bytes, CV_8U, 255.0);  // saturating
    mask = QImage(source.width(), source.height(), QImage::Format_Grayscale8);
    if (mask.isNull()) return VisionStatus::noMaskBuffer;
    // Copied row by row because QImage pads each row to four bytes: a mask 101 wide has rows of
    // 104 bytes, the matrix rows of 101.
    for (int y = 0; y < mask.height(); ++y) std::memcpy(mask.scanLine(y), bytes.ptr(y), size_t(mask.width()));
    return VisionStatus::done;
}

// Adds to what boxes already holds. One face can be found by more than one of the three runs and
// is then listed each time; done with nothing added means no face was found.
PELLIX_ENTRY VisionStatus pellix_face_boxes(const QImage &picture, std::vector<QRect> &boxes) {
    const cv::Mat bgr = cascades::bgrOf(picture);
    if (bgr.empty()) return VisionStatus::outOfMemory;
    const cv::Mat grey = cascades::equalisedGrey(bgr);
    cv::Mat mirrored;
    cv::flip(grey, mirrored, 1);
    const auto add = [&](const cv::Rect &r, bool flipped) {
        // Mirrors x back: in a picture 640 wide, a box 50 wide at x 100 of the mirrored copy lies
        // at 640 - 100 - 50 = 490.
        boxes.emplace_back(flipped ? grey.cols - r.x - r.width : r.x, r.y, r.width, r.height);
    };
    for (const cv::Rect &r : cascades::detect(grey, cascades::frontalFace)) add(r, false);
    // The profile cascade knows faces turned one way; the mirrored picture gives the other.
    for (const cv::Rect &r : cascades::detect(grey, cascades::profileFace)) add(r, false);
    for (const cv::Rect &r : cascades::detect(mirrored, cascades::profileFace)) add(r, true);
    return VisionStatus::done;
}
