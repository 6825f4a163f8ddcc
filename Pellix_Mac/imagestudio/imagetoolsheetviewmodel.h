#pragma once

#include "imagegen/imagemodelentry.h"
#include "imagetools/imagetoolprovider.h"
#include "imagetools/localtoolmodelmanager.h"
#include "Pellix_Mac/imagestudio/maskdrawingmodel.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::imagestudio {

// The sheet that runs one image tool on the detail view's picture: the variant, its download,
// the mask (Remove Object), the optional fill prompt, and the run. A run goes on when the sheet
// closes; its result still reaches onComplete.
class ImageToolSheetViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the detail view")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString toolId READ toolId CONSTANT)
    Q_PROPERTY(QVariantList variants READ variantRows NOTIFY changed)
    Q_PROPERTY(bool showsModelSection READ showsModelSection NOTIFY changed)
    Q_PROPERTY(QString selectedVariantId READ pickerValue WRITE setSelectedVariantId NOTIFY changed)
    // "" (no row), "download", "downloading", "error" or "ready".
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY changed)
    Q_PROPERTY(QObject *maskDrawing READ maskDrawing CONSTANT)
    Q_PROPERTY(bool hasPromptField READ hasPromptField CONSTANT)
    Q_PROPERTY(QString inpaintPrompt READ inpaintPrompt WRITE setInpaintPrompt NOTIFY changed)
    Q_PROPERTY(bool usesPromptFill READ usesPromptFill NOTIFY changed)
    Q_PROPERTY(QString promptFooter READ promptFooter NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY changed)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
    Q_PROPERTY(bool canRun READ canRun NOTIFY changed)

public:
    using PromptFill = std::function<QCoro::Task<QImage>(QImage image, QImage mask, QString prompt, double strength)>;
    struct Services {
        std::shared_ptr<imagetools::ImageToolProvider> provider;
        std::shared_ptr<imagetools::LocalToolModelManager> models;
        // The on-device image models, read afresh at each use.
        std::function<QList<imagegen::ImageModelEntry>()> downloadedImageModels;
        // Remove Object's prompt-guided fill (none: the tool has no prompt field).
        PromptFill promptFill;
        // Remove Object's subjects.
        SubjectDetector detector;
    };

    static constexpr double promptFillStrength = 0.75;

    ImageToolSheetViewModel(Services services, QImage sourceImage, std::function<void(QImage)> onComplete,
                            QObject *parent = nullptr);

    QString title() const;
    QString toolId() const;
    QVariantList variantRows() const;
    bool showsModelSection() const;
    std::optional<QString> selectedVariantId() const { return m_selectedVariantId; }
    QString pickerValue() const;
    void setSelectedVariantId(const QString &id);
    std::optional<imagetools::ToolModelVariant> currentVariant() const;
    QString statusKind() const;
    QString statusText() const;
    double downloadProgress() const;
    MaskDrawingModel *maskDrawing() const { return m_maskDrawing; }
    bool hasMaskContent() const { return m_maskDrawing != nullptr; }
    bool hasPromptField() const { return bool(m_services.promptFill); }
    QString inpaintPrompt() const { return m_inpaintPrompt; }
    void setInpaintPrompt(const QString &prompt);
    bool usesPromptFill() const;
    QString promptFooter() const;
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }
    bool isRunning() const { return m_isRunning; }
    bool canRun() const;
    const std::optional<QImage> &mask() const { return m_mask; }
    // The mask area's report.
    void setMask(std::optional<QImage> mask);

    Q_INVOKABLE void download();
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE void runTool();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();
    // The sheet is to close (Cancel, or a run that succeeded).
    void dismissed();

private:
    Services m_services;
    QImage m_source;
    std::function<void(QImage)> m_onComplete;
    MaskDrawingModel *m_maskDrawing = nullptr;
    std::optional<QString> m_selectedVariantId;
    std::optional<QImage> m_mask;
    bool m_isRunning = false;
    std::optional<QString> m_errorMessage;
    QString m_inpaintPrompt;
};

}  // namespace pellix::imagestudio
