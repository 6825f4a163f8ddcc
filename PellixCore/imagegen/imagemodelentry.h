#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <optional>

namespace pellix::imagegen {

// One on-device image model as the screens and the runner see it, downloadable or imported.
struct ImageModelEntry {
    enum class ModelCategory { light, medium, heavy };

    QString id;
    QString name;
    QString baseModel;
    QString quantization;
    QString description;
    qint64 sizeBytes = 0;
    QString ramRequired;
    QString deviceCompatibility;
    QString huggingFaceRepo;
    QString archiveFileName;
    std::optional<QString> sha256;
    int nativeResolution = 512;
    bool isXL = false;
    int recommendedSteps = 20;
    float guidanceScale = 7.5f;
    ModelCategory category = ModelCategory::light;
    QString licence;
    std::optional<QString> attributionNote;
    std::optional<quint64> minRAMBytesOverride;

    friend bool operator==(const ImageModelEntry &, const ImageModelEntry &) = default;

    static QString rawValue(ModelCategory category);
    static quint64 defaultMemoryNeed(ModelCategory category);
    QString icon() const;
    QString categoryColor() const;
    quint64 minRAMBytes() const;
    // The archive's name without its last extension: the folder it unpacks into.
    QString archiveRootDirName() const;
    // hub + "/" + repository + "/resolve/main/" + archive, percent-encoded when it must be.
    QUrl downloadURL(const QString &hubBaseURL) const;
};

// An imported model as "custom-image-models.json" keeps it.
struct CustomImageModelRecord {
    QString id;  // "custom-" and a lower-case UUID; also the model's folder name
    QString name;
    int nativeResolution = 512;
    bool isXL = false;
    qint64 sizeBytes = 0;
    QDateTime importedAt;

    friend bool operator==(const CustomImageModelRecord &, const CustomImageModelRecord &) = default;

    // Whether an id may name a model folder: "custom-" followed by a lower-case UUID.
    static bool isValidId(const QString &id);
    ImageModelEntry entry() const;
};

class CustomImageModelError : public std::exception {
public:
    enum class Case { unsupportedFormat, notAStableDiffusionBundle, emptyOrUnreadable };
    static CustomImageModelError unsupportedFormat(const QString &reason);
    static CustomImageModelError notAStableDiffusionBundle(const QStringList &missing);

    Case kind() const { return m_case; }
    const QStringList &missing() const { return m_missing; }
    QString errorDescription() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    CustomImageModelError(Case c, QString reason, QStringList missing);
    Case m_case;
    QString m_reason;
    QStringList m_missing;
    QByteArray m_what;
};

// Whether a file or folder offered for import can be an image model in the diffusers layout
// (unet/, text_encoder/, vae/, tokenizer/ with configs and safetensors). Single-file checkpoints,
// pickles and Core ML bundles are refused by their extension.
class CustomImageModelInspector {
public:
    // In the order they are checked and listed.
    static const QStringList &requiredComponents();
    static std::optional<QString> rejectionReason(const QString &fileName);
    static QString displayName(const QString &fileName);
    static QStringList missingComponents(const QString &folder);
    // The folder itself or one of its direct sub-folders that is complete; one level deep only.
    static std::optional<QString> bundleRoot(const QString &folder);
};

}  // namespace pellix::imagegen
