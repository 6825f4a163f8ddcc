#pragma once

#include "Pellix_Mac/imagestudio/imagetoolsheetviewmodel.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {
class GeneratedImageRecord;
class ModelContext;
}  // namespace pellix::store
namespace pellix::imagegen {
class GeneratedImageStore;
}

namespace pellix::imagestudio {

// A snapshot of a history record: what the detail view shows and credits results to.
struct GeneratedImageInfo {
    QString id, prompt, providerId, modelId, modelName, fileName;
    qint64 width = 0, height = 0;
    QDateTime createdAt;
    static GeneratedImageInfo from(const store::GeneratedImageRecord &record);
};

// Where tool and recipe results go: held by value by work that outlives the detail view.
struct ResultStoring {
    QPointer<store::ModelContext> context;
    std::shared_ptr<imagegen::GeneratedImageStore> store;
    std::function<QDateTime()> now;  // none: the system clock
    std::function<void()> announce;  // the history's refresh after a save (may be none)
};

// Stores a tool's or recipe's result as a new record credited to `title`: nothing when the source
// record is gone (also when it goes while the file is written), the encoding or the file fails.
// Answers the new record's id.
QCoro::Task<std::optional<QString>> storeToolResult(ResultStoring storing, GeneratedImageInfo info, QImage result,
                                                    QString title, std::optional<QString> recordID = std::nullopt);

// The save panel's name for a prompt: separators and control characters become spaces, at most
// 40 user-perceived characters, ".png"; "Image.png" when nothing is left.
QString suggestedFileName(const QString &prompt);

// The recipe overlay's line for the step about to run: "Step 1 of 4: Deblur" (the tool id's words
// capitalised, so "restoreFaces" reads "Restorefaces").
QString recipeStepLine(int index, int count, const QString &toolId);

// Encodes a picture as PNG and writes it whole through QSaveFile; the error's sentence otherwise.
// Blocking: for the pool.
std::expected<void, QString> writePNG(const QImage &image, const QString &path);

// One history record at full size with its prompt, model, size and time, and the actions on it.
class GeneratedImageDetailViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(QString recordId READ recordId CONSTANT)
    Q_PROPERTY(QString prompt READ prompt CONSTANT)
    Q_PROPERTY(QString modelName READ modelName CONSTANT)
    Q_PROPERTY(QString sizeText READ sizeText CONSTANT)
    Q_PROPERTY(QString createdText READ createdText CONSTANT)
    Q_PROPERTY(QString suggestedFileName READ suggestedName CONSTANT)
    Q_PROPERTY(bool imageLoaded READ imageLoaded NOTIFY changed)
    Q_PROPERTY(QImage image READ image NOTIFY changed)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY changed)
    Q_PROPERTY(bool showingDeleteConfirm READ showingDeleteConfirm WRITE setShowingDeleteConfirm NOTIFY changed)
    Q_PROPERTY(bool showSavedToast READ showSavedToast NOTIFY changed)
    Q_PROPERTY(QString saveError READ saveErrorText NOTIFY changed)
    Q_PROPERTY(QString deleteError READ deleteErrorText NOTIFY changed)
    Q_PROPERTY(QVariantList tools READ toolRows CONSTANT)
    Q_PROPERTY(QObject *toolSheet READ toolSheet NOTIFY changed)
    Q_PROPERTY(QVariantList recipes READ recipeRows CONSTANT)
    Q_PROPERTY(bool isRunningRecipe READ isRunningRecipe NOTIFY changed)
    Q_PROPERTY(QString runningRecipeName READ runningRecipeName NOTIFY changed)
    Q_PROPERTY(QString recipeProgressText READ recipeProgressText NOTIFY changed)
    Q_PROPERTY(QString recipeError READ recipeErrorText NOTIFY changed)

public:
    // The tools in the menu's order; absent ones are left out of it.
    static const QStringList &toolOrder();

    // A built-in recipe as the submenu lists it.
    struct Recipe {
        QString id, name, symbol;
    };
    // Runs a recipe on a picture, reporting each step before it starts (its index from 0, the
    // number of steps, its tool's id); the last step's picture, or the failure thrown.
    using StepReport = std::function<void(int index, int count, QString toolId)>;
    using RecipeRunner = std::function<QCoro::Task<QImage>(QString recipeId, QImage image, StepReport onStep)>;

    struct Services {
        ResultStoring storing;
        // The full picture (the file, else the record's copy), decoded off the main thread.
        std::function<QCoro::Task<std::optional<QImage>>(QString recordID, QString fileName)> fullImage;
        std::vector<std::shared_ptr<imagetools::ImageToolProvider>> tools;
        std::shared_ptr<imagetools::LocalToolModelManager> toolModels;
        std::function<QList<imagegen::ImageModelEntry>()> downloadedImageModels;
        ImageToolSheetViewModel::PromptFill promptFill;
        SubjectDetector detector;
        std::vector<Recipe> recipes;
        RecipeRunner runRecipe;
    };
    // What the presenter does: delete the record (its error's sentence when the save failed),
    // close, and hand the picture on as a variation's source.
    struct Callbacks {
        std::function<std::expected<void, QString>()> onDelete;
        std::function<void()> onClose;
        std::function<void(QImage)> onGenerateVariation;
    };

    GeneratedImageDetailViewModel(GeneratedImageInfo info, Services services, Callbacks callbacks,
                                  QObject *parent = nullptr);
    ~GeneratedImageDetailViewModel() override;

    const GeneratedImageInfo &info() const { return m_info; }
    QString recordId() const { return m_info.id; }
    QString prompt() const { return m_info.prompt; }
    QString modelName() const { return m_info.modelName; }
    QString sizeText() const;
    QString createdText() const;
    QString suggestedName() const { return suggestedFileName(m_info.prompt); }
    bool imageLoaded() const { return !m_image.isNull(); }
    const QImage &image() const { return m_image; }
    QSize imageSize() const { return m_image.size(); }
    bool showingDeleteConfirm() const { return m_showingDeleteConfirm; }
    void setShowingDeleteConfirm(bool showing);
    bool showSavedToast() const { return m_showSavedToast; }
    std::optional<QString> saveError() const { return m_saveError; }
    QString saveErrorText() const { return m_saveError.value_or(QString()); }
    std::optional<QString> deleteError() const { return m_deleteError; }
    QString deleteErrorText() const { return m_deleteError.value_or(QString()); }
    QVariantList toolRows() const;
    ImageToolSheetViewModel *openToolSheet() const { return m_toolSheet.get(); }
    QObject *toolSheet() const { return m_toolSheet.get(); }
    QVariantList recipeRows() const;
    bool isRunningRecipe() const { return m_runningRecipe.has_value(); }
    QString runningRecipeName() const;
    QString recipeProgressText() const { return m_recipeProgressText; }
    std::optional<QString> recipeError() const { return m_recipeError; }
    QString recipeErrorText() const { return m_recipeError.value_or(QString()); }

    // The view came on screen: the full picture loads once.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void close();
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void generateVariation();
    // Writes the picture as PNG to a file the save panel chose (a local path or file URL).
    Q_INVOKABLE void saveToFile(const QString &pathOrURL);
    Q_INVOKABLE void dismissSaveError();
    // Share: the clipboard, or the desktop's chooser of applications for a private copy.
    Q_INVOKABLE void copyImage();
    Q_INVOKABLE void openWith();
    Q_INVOKABLE void dismissDeleteError();
    // Opens the sheet of a tool of toolOrder(); a tool that is not here, or no picture, opens none.
    Q_INVOKABLE void openTool(const QString &toolId);
    Q_INVOKABLE void closeToolSheet();
    Q_INVOKABLE void runRecipe(const QString &recipeId);
    Q_INVOKABLE void dismissRecipeError();

    // The time a toast stays.
    static constexpr int toastMilliseconds = 2000;

Q_SIGNALS:
    void changed();

private:
    GeneratedImageInfo m_info;
    Services m_services;
    Callbacks m_callbacks;
    QImage m_image;
    bool m_loading = false;
    bool m_showingDeleteConfirm = false;
    bool m_showSavedToast = false;
    std::optional<QString> m_saveError;
    std::optional<QString> m_deleteError;
    std::unique_ptr<ImageToolSheetViewModel, void (*)(QObject *)> m_toolSheet{nullptr, [](QObject *o) { o->deleteLater(); }};
    std::unique_ptr<QObject> m_sharing;  // the viewer's two ways of sharing, over the loaded picture
    std::optional<Recipe> m_runningRecipe;
    QString m_recipeProgressText;
    std::optional<QString> m_recipeError;
};

}  // namespace pellix::imagestudio
