#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pellix::widgets {

// strtod in the C locale over the whole text (empty, or anything left over, is no number).
// The process locale never decides the decimal mark. requireFinite drops infinities and NaN.
std::optional<double> cStrtodWhole(const QString &text, bool requireFinite);

// The unsupported characters of widget texts (controls, zero-width, bidi marks, the BOM).
bool isUnsupportedScalar(char32_t c);
// Each unsupported scalar replaced by one space.
QString replaceUnsupported(const QString &text);

}  // namespace pellix::widgets
