#pragma once

#include "store/persistentmodel.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {

// One generated image: its request, size and the name of its file in the image folder.
class GeneratedImageRecord final : public PersistentModel {
public:
    enum Field {
        fId,
        fPrompt,
        fProviderId,
        fModelId,
        fModelName,
        fCreatedAt,
        fFileName,
        fWidth,
        fHeight,
        fIsFavorite,
        fImageData,
        fieldCount
    };

    PELLIX_ENTITY(GeneratedImageRecord)
    GeneratedImageRecord(const QString &id, const QString &prompt, const QString &providerId, const QString &modelId,
                         const QString &modelName, Date createdAt, const QString &fileName, qint64 width, qint64 height,
                         bool isFavorite, const std::optional<QByteArray> &imageData);

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString prompt() const { return get<QString>(fPrompt); }
    void setPrompt(const QString &v) { set(fPrompt, v); }
    QString providerId() const { return get<QString>(fProviderId); }
    void setProviderId(const QString &v) { set(fProviderId, v); }
    QString modelId() const { return get<QString>(fModelId); }
    void setModelId(const QString &v) { set(fModelId, v); }
    QString modelName() const { return get<QString>(fModelName); }
    void setModelName(const QString &v) { set(fModelName, v); }
    Date createdAt() const { return get<Date>(fCreatedAt); }
    void setCreatedAt(Date v) { set(fCreatedAt, v); }
    QString fileName() const { return get<QString>(fFileName); }
    void setFileName(const QString &v) { set(fFileName, v); }
    qint64 width() const { return get<qint64>(fWidth); }
    void setWidth(qint64 v) { set(fWidth, v); }
    qint64 height() const { return get<qint64>(fHeight); }
    void setHeight(qint64 v) { set(fHeight, v); }
    bool isFavorite() const { return get<bool>(fIsFavorite); }
    void setIsFavorite(bool v) { set(fIsFavorite, v); }
    std::optional<QByteArray> imageData() const { return get<std::optional<QByteArray>>(fImageData); }
    void setImageData(const std::optional<QByteArray> &v) { set(fImageData, v); }

    // Records arrive from restores and sync: a file name is used only when it names a file
    // directly inside the image folder (no separators, not "." or "..", no NUL).
    static bool isBareFileName(const QString &name);
    // `fileName` when it is bare, else nothing; the image store resolves files through this.
    std::optional<QString> safeFileName() const;
};

}  // namespace pellix::store
