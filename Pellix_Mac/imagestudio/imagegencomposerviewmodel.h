#pragma once

#include "studio/imagestudioviewmodel.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace pellix::shell {
class StoreWatch;
}

namespace pellix::imagestudio {

// The composer's screen over a studio view model its presenter owns: the provider chips, the
// model block, the source image, the form and the generate button; it keeps only the photo
// import's error. The custom providers are read again whenever the store changes.
class ImageGenComposerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the image studio's screens")
    Q_PROPERTY(QObject *studio READ studioObject CONSTANT)
    Q_PROPERTY(QVariantList providers READ providers NOTIFY changed)
    Q_PROPERTY(QString modelBlock READ modelBlock NOTIFY changed)
    Q_PROPERTY(QString missingKeyText READ missingKeyText NOTIFY changed)
    Q_PROPERTY(QVariantList models READ models NOTIFY changed)
    Q_PROPERTY(QString modelTitle READ modelTitle NOTIFY changed)
    Q_PROPERTY(QString modelSubtitle READ modelSubtitle NOTIFY changed)
    Q_PROPERTY(bool isLocal READ isLocal NOTIFY changed)
    Q_PROPERTY(bool showsAdvanced READ showsAdvanced NOTIFY changed)
    Q_PROPERTY(QString sourceBlock READ sourceBlock NOTIFY changed)
    Q_PROPERTY(QImage sourceImage READ sourceImage NOTIFY changed)
    Q_PROPERTY(bool showsStrength READ showsStrength NOTIFY changed)
    Q_PROPERTY(QString strengthText READ strengthText NOTIFY changed)
    Q_PROPERTY(QString stepsLabel READ stepsLabel NOTIFY changed)
    Q_PROPERTY(bool canGenerate READ canGenerate NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(bool determinate READ determinate NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString sourceImageImportError READ sourceImageImportError NOTIFY changed)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)

public:
    // Called with the stored bytes and the stored record's id after each successful generation.
    using Generated = std::function<void(const QByteArray &bytes, const QString &recordId)>;
    ImageGenComposerViewModel(studio::ImageStudioViewModel *studio, shell::StoreWatch *watch, Generated onGenerated,
                              QObject *parent = nullptr);
    ~ImageGenComposerViewModel() override;

    studio::ImageStudioViewModel *studio() const { return m_studio; }
    QObject *studioObject() const;
    QVariantList providers() const;
    // "loading", "missingKey", "menu" or "none".
    QString modelBlock() const;
    QString missingKeyText() const;
    QVariantList models() const;
    QString modelTitle() const;
    QString modelSubtitle() const;
    bool isLocal() const;
    bool showsAdvanced() const;
    // "attached", "attach" or "none".
    QString sourceBlock() const;
    QImage sourceImage() const;
    bool showsStrength() const;
    QString strengthText() const;
    QString stepsLabel() const;
    bool canGenerate() const;
    bool buttonEnabled() const;
    bool determinate() const;
    QString progressText() const;
    QString sourceImageImportError() const { return m_importError.value_or(QString()); }
    QStringList nameFilters() const;

    // The composer came on screen: providers read, models fetched.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void selectProvider(const QString &id);
    Q_INVOKABLE void selectModel(const QString &id);
    Q_INVOKABLE void importModel(const QUrl &location);
    Q_INVOKABLE void applyPreset(const QString &raw);
    Q_INVOKABLE void attachPhoto(const QUrl &file);
    Q_INVOKABLE void removeSource();
    Q_INVOKABLE void dismissImportError();
    // Stops a running generation, or starts one.
    Q_INVOKABLE void generateOrStop();

Q_SIGNALS:
    void changed();
    void photoAttachFinished();
    void generationFinished();

private:
    void readProviders();
    void refreshModels();
    // After a store change: reads the custom providers again, and lists models again only when
    // they changed (the context saves on every streamed chat reply too).
    void followProviders();

    QPointer<studio::ImageStudioViewModel> m_studio;
    QPointer<shell::StoreWatch> m_watch;
    Generated m_onGenerated;
    std::optional<QString> m_importError;
    QStringList m_providerRows;  // the custom providers as last read
};

}  // namespace pellix::imagestudio
