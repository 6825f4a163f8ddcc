#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pellix::exports {

// Files handed to the user: written into the private export folder (0700, under the runtime or
// cache folder, never the shared temporary folder), readable by the user alone, and removed once
// they have been copied where the user chose.
namespace ExportFiles {

// The private folder exports are written to, created when missing.
QString folder();

// A name that is one plain path component: not empty, not "." or "..", no "/" and no NUL.
bool isPlainFileName(const QString &name);

// Writes bytes atomically as folder()/fileName; nothing when the name is not plain or the
// write fails. An existing file of that name is replaced.
std::optional<QString> write(const QString &fileName, const QByteArray &bytes);

// Copies an exported file to destination (replacing it) and then removes the exported file.
// False when the copy failed; the exported file is then kept for another try.
bool saveCopy(const QString &exportedPath, const QString &destination);

// Removes an exported file that is no longer wanted (the user cancelled the save).
void discard(const QString &exportedPath);

}  // namespace ExportFiles

}  // namespace pellix::exports
