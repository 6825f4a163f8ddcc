/*
 * Turns a QImage into the grey matrix that Haar cascades run on, and runs one cascade over it. A
 * caller goes from bgrOf through equalisedGrey to detect, and must stop at an empty matrix from
 * bgrOf, since cvtColor throws on empty input.
 */
#include "vision/cascades.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <QDir>

namespace pellix::vision::cascades {

namespace {

const QString cascadeFolder = QStringLiteral("/usr/share/opencv4/haarcascades");

}  // namespace

cv::Mat bgrOf(const QImage &picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull()) return {};
    // Borrows rgb's bytes with its padded row length; cvtColor then writes into a matrix of its
    // own, so the result outlives rgb.
    cv::Mat wrapped(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()), size_t(rgb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(wrapped, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

cv::Mat equalisedGrey(const cv::Mat &bgr) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    return grey;
}

std::vector<cv::Rect> detect(const cv::Mat &grey, const char *cascadeFile, int minSide) {
    cv::CascadeClassifier cascade;
    if (!cascade.load(QDir(cascadeFolder).filePath(QLatin1String(cascadeFile)).toStdString())) return {};
    std::vector<cv::Rect> boxes;
    cascade.detectMultiScale(grey, boxes, 1.1, 4, 0, cv::Size(minSide, minSide));
    return boxes;
}

}  // namespace pellix::vision::cascades
