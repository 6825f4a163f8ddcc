#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

#include <optional>

namespace pellix::agents {

// The first block from `open` to its matching `close`, skipping delimiters inside double-quoted
// strings (a backslash escapes within them); nothing when the first `open` is never closed.
std::optional<QString> firstBalancedBlock(QStringView text, QChar open, QChar close);

}  // namespace pellix::agents
