#include "context/contexterrors.h"

#include "async/exceptions.h"

namespace pellix::context {

QString describeError(const std::exception_ptr &error) {
    if (!error) return {};
    if (const auto what = async::exceptionMessage(error)) return QString::fromStdString(*what);
    return QStringLiteral("Unknown error");
}

}  // namespace pellix::context
