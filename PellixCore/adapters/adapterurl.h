#pragma once

#include <QString>

namespace pellix::adapters {

// A base URL as it may appear in a failure text: the text as typed, less any user-info
// ("user:password@") and any query or fragment, which can carry credentials.
QString failureDisplayURL(const QString &baseURL);

}  // namespace pellix::adapters
