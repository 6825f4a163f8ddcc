#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <expected>
#include <vector>

namespace pellix::imagetools {

// What the vision library's entries answer.
enum class VisionStatus : int { done = 0, noSubject = 1, outOfMemory = 2, noMaskBuffer = 3 };

// OpenCV (saliency, GrabCut, the guided filter, the Haar cascades) lives in a library of its
// own, opened when background removal or face detection first runs: with what it pulls in
// (GDAL, HDF5, protobuf, Xerces) it maps some sixty libraries a process that never cuts out a
// subject does not need.
namespace VisionLibrary {

// Found through the executable's run path, beside the networks' library.
inline constexpr const char *fileName = "libpellix_vision.so";

// The subject of `source` as a grey mask of its size (white is the subject), found on `working`
// (the source at the tools' working size).
using SubjectMask = VisionStatus (*)(const QImage &source, const QImage &working, QImage &mask);
inline constexpr const char *subjectMaskEntry = "pellix_subject_mask";
// The frontal and profile cascades' face boxes (the profile one on the mirrored picture too),
// unmerged, in the picture's pixels.
using FaceBoxes = VisionStatus (*)(const QImage &picture, std::vector<QRect> &boxes);
inline constexpr const char *faceBoxesEntry = "pellix_face_boxes";

// The entry, the library opened on the first call (any thread); the error names the library
// and the loader's reason.
std::expected<void *, QString> entry(const char *symbol);
bool isOpen();

}  // namespace VisionLibrary

}  // namespace pellix::imagetools
