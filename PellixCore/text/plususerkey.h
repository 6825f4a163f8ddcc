#pragma once

#include <QString>

namespace pellix::text {

// Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes, 64 characters: the key under which
// a user's or a device's secret is known without keeping the secret itself.
QString plusUserKey(const QString &uid);

}  // namespace pellix::text
