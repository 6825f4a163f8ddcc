#include "discussion/seedflagstore.h"

namespace pellix::discussion {

bool DefaultsSeedFlagStore::seedFlag(const QString &key) const {
    const QVariant v = m_defaults->value(key);
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    // The settings file gives its values back as text.
    return v.typeId() == QMetaType::QString && v.toString() == QLatin1String("true");
}

void DefaultsSeedFlagStore::setSeedFlag(const QString &key) { m_defaults->setValue(key, true); }

}  // namespace pellix::discussion
