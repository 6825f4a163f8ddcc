#include "store/customprovider.h"

#include "text/textutil.h"

namespace pellix::store {

const EntityDescription &CustomProvider::description() {
    static EntityDescription d = describeEntity<CustomProvider>(QStringLiteral("CustomProvider"), {
        {QStringLiteral("id"), FieldKind::String},
        {QStringLiteral("name"), FieldKind::String},
        {QStringLiteral("baseURL"), FieldKind::String},
        {QStringLiteral("isEnabled"), FieldKind::Bool},
        {QStringLiteral("createdAt"), FieldKind::DateTime},
    });
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(CustomProvider)

void CustomProvider::setDefaults() {
    set(fId, QString(text::makeUUIDString()));
    set(fName, QString(QString()));
    set(fBaseURL, QString(QString()));
    set(fIsEnabled, bool(true));
    set(fCreatedAt, Date(currentDate()));
}

CustomProvider::CustomProvider(const QString &id, const QString &name, const QString &baseURL, bool isEnabled,
                               Date createdAt)
    : PersistentModel(description()) {
    setDefaults();
    setId(id);
    setName(name);
    setBaseURL(baseURL);
    setIsEnabled(isEnabled);
    setCreatedAt(createdAt);
}

}  // namespace pellix::store
