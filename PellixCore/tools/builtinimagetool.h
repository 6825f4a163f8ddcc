#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <stop_token>

namespace pellix::tools::BuiltInImageTool {

// An image from a chat is outside data: it is refused before decoding when its bytes or its
// pixel count are over these.
constexpr qint64 maxImageBytes = 20 * 1024 * 1024;
constexpr qint64 maxImagePixels = 40'000'000;

// "mcp_describe_image": the lines of text found in the image (tesseract, English). No image
// classifier ships here, so "labels" is always empty. Runs on the thread pool; throws when
// the recogniser cannot start or fails.
QCoro::Task<QString> describeImage(QString base64, std::stop_token stop = {});

}  // namespace pellix::tools::BuiltInImageTool
