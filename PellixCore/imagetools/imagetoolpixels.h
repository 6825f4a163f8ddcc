#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace pellix::imagetools {

// Pictures for the networks (the tensors are in imagetooltensors.h). Pictures the helpers make
// are RGBA8888 with premultiplied alpha.
namespace ImageToolPixels {

// No network is handed a picture whose longer side is above this.
inline constexpr int maxWorkingSide = 1536;
// A source above this many pixels is refused from its header, before it is decoded.
inline constexpr qint64 maxSourcePixels = 40'000'000;

// The format of the pictures the helpers make.
inline constexpr QImage::Format pictureFormat = QImage::Format_RGBA8888_Premultiplied;

// The picture in pictureFormat (itself when it is already).
QImage asPicture(const QImage &image);

// Decodes an encoded picture; one over maxSourcePixels, or one that does not decode, is
// invalidInput.
QImage decode(const QByteArray &encoded);

// The picture itself when it fits, else scaled down (high quality) so its longer side is
// maxWorkingSide. A picture that cannot be made is outOfMemory: the caller never gets the
// oversized input back.
QImage fitToWorkingSize(const QImage &image);
// The picture at exactly width × height (used to give a tool's output the source's size).
QImage resize(const QImage &image, int width, int height);

// The picture with the mask's white region filled with mid grey; none when the sizes differ.
std::optional<QImage> fillMasked(const QImage &image, const QImage &mask);
// The overlay drawn over the base where the mask is white (in proportion to its grey); none
// when the mask's size differs from the base's.
std::optional<QImage> composite(const QImage &overlay, const QImage &base, const QImage &mask);

}  // namespace ImageToolPixels

}  // namespace pellix::imagetools
