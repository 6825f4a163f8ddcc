#include "store/generatedimagerecord.h"

#include "text/textutil.h"

namespace pellix::store {

const EntityDescription &GeneratedImageRecord::description() {
    static EntityDescription d = describeEntity<GeneratedImageRecord>(QStringLiteral("GeneratedImageRecord"), {
        {QStringLiteral("id"), FieldKind::String},
        {QStringLiteral("prompt"), FieldKind::String},
        {QStringLiteral("providerId"), FieldKind::String},
        {QStringLiteral("modelId"), FieldKind::String},
        {QStringLiteral("modelName"), FieldKind::String},
        {QStringLiteral("createdAt"), FieldKind::DateTime},
        {QStringLiteral("fileName"), FieldKind::String},
        {QStringLiteral("width"), FieldKind::Int},
        {QStringLiteral("height"), FieldKind::Int},
        {QStringLiteral("isFavorite"), FieldKind::Bool},
        {QStringLiteral("imageData"), FieldKind::OptData, true},
    });
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(GeneratedImageRecord)

void GeneratedImageRecord::setDefaults() {
    set(fId, QString(text::makeUUIDString()));
    set(fPrompt, QString(QString()));
    set(fProviderId, QString(QString()));
    set(fModelId, QString(QString()));
    set(fModelName, QString(QString()));
    set(fCreatedAt, Date(currentDate()));
    set(fFileName, QString(QString()));
    set(fWidth, qint64(0));
    set(fHeight, qint64(0));
    set(fIsFavorite, bool(false));
}

GeneratedImageRecord::GeneratedImageRecord(const QString &id, const QString &prompt, const QString &providerId,
                                           const QString &modelId, const QString &modelName, Date createdAt,
                                           const QString &fileName, qint64 width, qint64 height, bool isFavorite,
                                           const std::optional<QByteArray> &imageData)
    : PersistentModel(description()) {
    setDefaults();
    setId(id);
    setPrompt(prompt);
    setProviderId(providerId);
    setModelId(modelId);
    setModelName(modelName);
    setCreatedAt(createdAt);
    setFileName(fileName);
    setWidth(width);
    setHeight(height);
    setIsFavorite(isFavorite);
    setImageData(imageData);
}

bool GeneratedImageRecord::isBareFileName(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (QChar c : name)
        if (c == u'/' || c == u'\\' || c == QChar(0)) return false;
    return true;
}

std::optional<QString> GeneratedImageRecord::safeFileName() const {
    QString name = fileName();
    if (!isBareFileName(name)) return std::nullopt;
    return name;
}

}  // namespace pellix::store
