/*
 * Remembers which consent version was agreed to, in the user defaults or in memory, and compares
 * it with the version now required. The gate keeps the record and the requirement under one lock.
 * After attach() it answers no until setRequiredVersion() supplies a version, so the requirement
 * has to be set after the store.
 */
#include "includedai/includedaiconsent.h"

#include <QMetaType>

namespace pellix::includedai {

std::optional<QString> IncludedAIConsentStore::agreedVersion() const {
    const QVariant value = m_defaults->value(defaultsKey);
    // Text, or a scalar that reads as text (an INI file keeps no types); nothing else.
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double: return value.toString();
    default: return std::nullopt;
    }
}

void IncludedAIConsentStore::grant(const QString &version) { m_defaults->setValue(defaultsKey, version); }

void IncludedAIConsentStore::revoke() { m_defaults->remove(defaultsKey); }

std::optional<QString> InMemoryIncludedAIConsent::agreedVersion() const {
    std::lock_guard lock(m_lock);
    return m_version;
}

void InMemoryIncludedAIConsent::grant(const QString &version) {
    std::lock_guard lock(m_lock);
    m_version = version;
}

void InMemoryIncludedAIConsent::revoke() {
    std::lock_guard lock(m_lock);
    m_version.reset();
}

bool IncludedAIConsentGate::isConsentCurrent() const {
    std::lock_guard lock(m_lock);
    if (!m_required || !m_store) return false;
    const auto agreed = m_store->agreedVersion();
    // Versions must be equal, not merely recent: agreement to "3" does not satisfy a required "2".
    return agreed && *agreed == *m_required;
}

void IncludedAIConsentGate::revoke() {
    std::shared_ptr<IncludedAIConsentStoring> store;
    std::function<void()> revoked;
    {
        std::lock_guard lock(m_lock);
        store = m_store;
        revoked = m_revoked;
    }
    // Working on copies outside the lock lets the callback ask the gate again without deadlocking
    // on the non-recursive mutex.
    if (store) store->revoke();
    if (revoked) revoked();
}

void IncludedAIConsentGate::attach(std::shared_ptr<IncludedAIConsentStoring> store, std::function<void()> revoked) {
    std::lock_guard lock(m_lock);
    m_store = std::move(store);
    m_revoked = std::move(revoked);
    m_required.reset();
}

void IncludedAIConsentGate::setRequiredVersion(std::optional<QString> version) {
    std::lock_guard lock(m_lock);
    m_required = std::move(version);
}

}  // namespace pellix::includedai
