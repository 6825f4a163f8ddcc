#pragma once

#include "store/customprovider.h"

#include <QString>

#include <QList>
#include <QStringList>

#include <memory>

namespace pellix::store {

class ModelContext;

// The one name a provider is shown by, wherever it is shown: the built-in providers' own names,
// a custom provider's name (found among `customProviders` by its id), else the id as it is.
QString providerDisplayName(const QString &providerId,
                            const QList<std::shared_ptr<CustomProvider>> &customProviders = {});
// The same, a custom provider looked up in the store of `context` (none: only the built-in names).
QString providerDisplayName(const QString &providerId, ModelContext *context);
// The providers named here of their own, in the order their table lists them.
const QStringList &builtInProviderIds();

}  // namespace pellix::store
