#pragma once

#include <QImage>

#include <opencv2/core.hpp>

#include <vector>

namespace pellix::vision::cascades {

// opencv-data's Haar cascades, found by their file names.
inline constexpr const char *frontalFace = "haarcascade_frontalface_default.xml";
inline constexpr const char *profileFace = "haarcascade_profileface.xml";
inline constexpr const char *upperBody = "haarcascade_upperbody.xml";
inline constexpr const char *fullBody = "haarcascade_fullbody.xml";

// The picture as opaque BGR bytes (transparent pixels read as black); empty when it cannot be
// converted (out of memory).
cv::Mat bgrOf(const QImage &picture);
// Grey with its histogram equalised, what the cascades are run on.
cv::Mat equalisedGrey(const cv::Mat &bgr);
// The cascade's boxes of at least minSide pixels; none when the cascade file is missing.
std::vector<cv::Rect> detect(const cv::Mat &grey, const char *cascadeFile, int minSide = 24);

}  // namespace pellix::vision::cascades
