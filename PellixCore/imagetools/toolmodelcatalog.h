#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace pellix::imagetools {

// One downloadable network of an image tool. Its weights lie in the models folder as
// `id` + ".safetensors".
struct ToolModelVariant {
    QString id;
    QString toolId;
    QString displayName;
    QString subtitle;
    QString huggingFaceRepo;  // "owner/name"
    QString fileName;         // inside the repository
    qint64 sizeBytes = 0;
    QString licence;
    std::optional<QString> sha256;  // lower-case hex; none: not verified

    bool operator==(const ToolModelVariant &) const = default;
};

// The fixed list of variants, per tool and in the order the pickers show them.
class ToolModelCatalog {
public:
    static const QList<ToolModelVariant> &upscale();
    static const QList<ToolModelVariant> &colorize();
    static const QList<ToolModelVariant> &removeObject();
    static const QList<ToolModelVariant> &restoreFaces();
    static const QList<ToolModelVariant> &deblur();

    // Exact, case-sensitive tool ids; any other id (the background tool's too) has none.
    static QList<ToolModelVariant> variants(const QString &toolId);
    // The first variant with that id over all tools, in the lists' order above.
    static std::optional<ToolModelVariant> variant(const QString &id);
    // Every variant, in that same order.
    static QList<ToolModelVariant> all();
};

}  // namespace pellix::imagetools
