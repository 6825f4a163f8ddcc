#pragma once

#include <QString>

namespace pellix::local {

// Byte counts as the screens show them.
namespace ByteCountFormat {
// File sizes: decimal units ("1.2 GB").
QString file(qint64 bytes);
// Memory: units of 1024 ("16 GB" for 17179869184 bytes).
QString memory(quint64 bytes);
}  // namespace ByteCountFormat

}  // namespace pellix::local
