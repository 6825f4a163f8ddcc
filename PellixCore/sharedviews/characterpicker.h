#pragma once

#include "store/companioncharacter.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::sharedviews {

// One character's model file as the downloads report it.
struct CharacterDownloadState {
    enum class Kind { downloading, error, notDownloaded, downloaded };
    Kind kind = Kind::notDownloaded;
    double fraction = 0;  // downloading, 0 to 1
    QString message;      // error
    friend bool operator==(const CharacterDownloadState &, const CharacterDownloadState &) = default;
};

// The companion characters' model downloads as the picker uses them. The application answers it
// over its one downloads manager, so every picker shows the same states and closing a picker
// stops nothing.
class CompanionCharacterDownloads : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // An id without an entry, or one the downloads do not know, is not downloaded.
    virtual CharacterDownloadState state(const QString &characterId) const = 0;
    // Ignored while one runs for the id, and for an id the downloads do not know.
    virtual void download(const QString &characterId) = 0;
    virtual void cancel(const QString &characterId) = 0;

Q_SIGNALS:
    void statesChanged();
};

// The picker of an agent's companion character: the highlighted character (none at first, then
// the caller's choice), its download, and one answer. Only "Use This Character" hands the
// highlight back; an id the catalogue does not know is kept as it is.
class CharacterPickerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that presents the picker")
    // Empty: "None" is highlighted.
    Q_PROPERTY(QString previewCharacterId READ previewCharacterId NOTIFY changed)
    // {id, name, portraitAsset} per catalogue character, in order.
    Q_PROPERTY(QVariantList characters READ characters CONSTANT)
    // The characters whose model is downloaded, for the tiles' check marks.
    Q_PROPERTY(QStringList downloadedIds READ downloadedIds NOTIFY changed)
    // The highlighted character is one the catalogue knows.
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY changed)
    Q_PROPERTY(QString previewName READ previewName NOTIFY changed)
    Q_PROPERTY(QString previewDescription READ previewDescription NOTIFY changed)
    Q_PROPERTY(QString previewPortraitAsset READ previewPortraitAsset NOTIFY changed)
    // The highlighted character's download: "downloading", "error", "notDownloaded" or "downloaded".
    Q_PROPERTY(QString downloadKind READ downloadKind NOTIFY changed)
    Q_PROPERTY(double downloadFraction READ downloadFraction NOTIFY changed)
    Q_PROPERTY(QString downloadMessage READ downloadMessage NOTIFY changed)
    Q_PROPERTY(bool canConfirm READ canConfirm NOTIFY changed)
public:
    using Confirm = std::function<void(std::optional<QString> characterId)>;
    static constexpr double minimumColumnWidth = 92;
    static constexpr double columnSpacing = 12;

    CharacterPickerModel(std::optional<QString> selectedCharacterId, std::shared_ptr<CompanionCharacterDownloads> downloads,
                         Confirm onConfirm, QObject *parent = nullptr);

    QString previewCharacterId() const { return m_preview.value_or(QString()); }
    static QVariantList characters();
    QStringList downloadedIds() const;
    bool hasPreview() const { return previewCharacter().has_value(); }
    QString previewName() const;
    QString previewDescription() const;
    QString previewPortraitAsset() const;
    QString downloadKind() const;
    double downloadFraction() const { return previewState().fraction; }
    QString downloadMessage() const { return previewState().message; }
    bool canConfirm() const { return m_preview || m_selected; }

    // A character's tile; it neither answers nor downloads.
    Q_INVOKABLE void highlight(const QString &characterId);
    Q_INVOKABLE void highlightNone();
    // The highlighted character's model: "Download 3D Model" and "Retry".
    Q_INVOKABLE void downloadModel();
    Q_INVOKABLE void cancelDownload();
    // "Use This Character": hands the highlight to the caller and closes.
    Q_INVOKABLE void confirm();
    // "Cancel": closes; the caller's choice stays.
    Q_INVOKABLE void cancel();
    // How many grid columns of at least 92 points, 12 apart, fit a width; at least one.
    Q_INVOKABLE static int columnCount(double width);

Q_SIGNALS:
    void changed();
    void dismissed();

private:
    std::optional<store::CompanionCharacter> previewCharacter() const;
    CharacterDownloadState state(const QString &characterId) const;
    CharacterDownloadState previewState() const;

    std::optional<QString> m_selected;
    std::optional<QString> m_preview;
    std::shared_ptr<CompanionCharacterDownloads> m_downloads;
    Confirm m_onConfirm;
    bool m_answered = false;
};

}  // namespace pellix::sharedviews
