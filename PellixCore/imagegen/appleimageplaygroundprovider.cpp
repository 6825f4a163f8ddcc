/*
 * Offers no models and refuses every generation request with one fixed message.
 */
#include "imagegen/appleimageplaygroundprovider.h"

namespace pellix::imagegen {

const QString AppleImagePlaygroundProvider::unsupportedSystemText = QStringLiteral(
    "Apple Image Playground requires iOS 18.4 or macOS 15.4 (or later) with Apple Intelligence.");

QCoro::Task<QList<ImageGenModelOption>> AppleImagePlaygroundProvider::availableModels() { co_return {}; }

QCoro::Task<QByteArray> AppleImagePlaygroundProvider::generate(QString, QString, ImageGenOptions, std::stop_token) {
    throw ImageGenProviderError::requestFailed(unsupportedSystemText);
    // Never reached, but co_return makes this a coroutine, so the exception arrives when the task
    // is awaited.
    co_return {};
}

}  // namespace pellix::imagegen
