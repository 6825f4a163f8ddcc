#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace pellix::local {

// One GGUF language model, built in or added by the user.
struct LocalModelEntry {
    enum class ModelCategory { lightweight, balanced, powerful, coding, custom };

    QString id;
    QString name;
    QString parameterCount;
    QString quantization;
    QString description;
    qint64 sizeBytes = 0;
    QString ramRequired;
    QString deviceCompatibility;
    QString huggingFaceRepo;  // "owner/name"
    QString fileName;
    std::optional<QString> sha256;  // 64 lower-case hex digits
    ModelCategory category = ModelCategory::custom;
    QString licence;
    bool isCustom = false;

    static inline const QString unverifiedLicence = QStringLiteral("See model card");

    static QString rawValue(ModelCategory category);
    static std::optional<ModelCategory> categoryFrom(const QString &raw);
    static QList<ModelCategory> allCategories();

    QString icon() const;
    QString categoryColor() const;
    QString formattedSize() const;  // decimal units, as file sizes are shown
    float recommendedTemperature() const;
    int maxTokenCount() const;  // the default context size
    quint64 minRAMBytes() const;
    QString ollamaModelName() const { return id; }

    // Names that a URL or a path is made from: "owner/name" of letters, digits, "-", "_", ".";
    // a bare file name ending ".gguf". Neither may hold "..", "/" (the file), NUL or a blank.
    static bool isValidRepository(const QString &repository);
    static bool isValidFileName(const QString &fileName);
    // A name that stays inside a folder: no "/", NUL or control character, not "." or "..".
    static bool isSafeFileName(const QString &fileName);
    bool hasValidLocation() const { return isValidRepository(huggingFaceRepo) && isValidFileName(fileName); }

    // The JSON object of the stored custom list; "sha256" only when present.
    nlohmann::json toJson() const;
    // Every key but "sha256" required, with its type; nothing otherwise.
    static std::optional<LocalModelEntry> fromJson(const nlohmann::json &json);

    bool operator==(const LocalModelEntry &) const = default;
};

}  // namespace pellix::local
