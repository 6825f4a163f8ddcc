#pragma once

#include "imagetools/imagetoolprovider.h"
#include "imagetools/networktools.h"

#include <QPointer>

#include <memory>
#include <stdexcept>

namespace pellix::imagegen {
class LocalImageGenerating;
class LocalImageModelManager;
}  // namespace pellix::imagegen

namespace pellix::imagetools {

// The prompt-guided fill's on-device image models and their generator.
struct PromptFillModels {
    QPointer<imagegen::LocalImageModelManager> models;
    std::shared_ptr<imagegen::LocalImageGenerating> generator;
};

// "Remove Object": fills the painted area with an inpainting network (LaMa or MI-GAN, by the
// variant), or redraws it from a prompt with the on-device image model. Called on the main
// thread, like the other network tools.
class RemoveObjectToolProvider : public ImageToolProvider {
public:
    class PromptInpaintError : public std::runtime_error {
    public:
        enum class Kind { noLocalImageModelDownloaded };
        explicit PromptInpaintError(Kind kind);
        Kind kind() const { return m_kind; }
        QString errorDescription() const;
        friend bool operator==(const PromptInpaintError &a, const PromptInpaintError &b) { return a.m_kind == b.m_kind; }

    private:
        Kind m_kind;
    };

    RemoveObjectToolProvider(ToolNetworks networks, PromptFillModels promptFill);

    QString id() const override { return QStringLiteral("removeObject"); }
    QString displayName() const override { return QStringLiteral("Remove Object"); }
    QString iconName() const override { return QStringLiteral("eraser"); }
    QList<ToolModelVariant> availableVariants() const override;
    // The mask is white where the object is; a value above one half is hole.
    QCoro::Task<QImage> process(QImage image, QString variantId, std::optional<QImage> mask) override;
    // The masked area painted grey and redrawn image-to-image from the prompt by the first
    // downloaded model meant for several steps, then seen through the mask (grey levels blend)
    // over the photo. The mask must have the photo's size.
    QCoro::Task<QImage> processWithPrompt(QImage image, QImage mask, QString prompt, float strength);

    // The MI-GAN variants' working sides.
    static std::optional<int> miganResolution(const QString &variantId);

private:
    ToolNetworks m_networks;
    PromptFillModels m_promptFill;
};

}  // namespace pellix::imagetools
