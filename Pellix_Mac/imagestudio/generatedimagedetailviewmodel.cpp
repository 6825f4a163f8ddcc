/*
 * Backs the detail view of one generated image: it loads the full picture, saves, shares or
 * deletes it, and runs tools and recipes whose output becomes a new record. Most actions do
 * nothing until appeared() has filled m_image. Long work runs in coroutines that hold copies of
 * what they need; those that touch the view model again reach it through a QPointer. Tool and
 * recipe output both go through storeToolResult(), which takes no view model and so can finish
 * after this one is gone.
 */
#include "Pellix_Mac/imagestudio/generatedimagedetailviewmodel.h"

#include "async/poolwork.h"
#include "async/taskhandle.h"
#include "imagegen/generatedimagestore.h"
#include "Pellix_Mac/imagestudio/imagestudioerrors.h"
#include "Pellix_Mac/imagestudio/imageviewerviewmodel.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontext.h"
#include "store/storevalue.h"
#include "text/textutil.h"

#include <QBuffer>
#include <QLocale>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

namespace pellix::imagestudio {

// The values are matched to the fields by position. Several neighbours are strings, so reordering
// the struct's fields without this list would swap them and still compile.
GeneratedImageInfo GeneratedImageInfo::from(const store::GeneratedImageRecord &record) {
    return {record.id(),       record.prompt(),   record.providerId(),
            record.modelId(),  record.modelName(), record.fileName(),
            record.width(),    record.height(),   store::toQDateTime(record.createdAt())};
}

namespace {

// True for characters that would break a file name into pieces: path separators, line breaks and
// control characters such as tab.
bool isSeparator(QChar c) {
    switch (c.unicode()) {
    case '/': case ':': case 0x2028: case 0x2029: return true;  // the two line and paragraph separators
    default: return c.category() == QChar::Other_Control;        // newlines among them
    }
}

// Empty result when the image can't be encoded, which includes a null image.
std::optional<QByteArray> encodePNG(const QImage &image) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return png;
}

}  // namespace

// Builds a file name from the prompt by turning each separator into a space: "red/blue" gives "red
// blue.png". Prompts that are empty or hold only separators and blanks fall back to "Image.png".
QString suggestedFileName(const QString &prompt) {
    QString joined;
    joined.reserve(prompt.size());
    for (qsizetype i = 0; i < prompt.size(); ++i) {
        const QChar c = prompt.at(i);
        if (!isSeparator(c)) {
            joined.append(c);
            continue;
        }
        // CR LF is one line break, so one piece boundary.
        if (c == QLatin1Char('\r') && i + 1 < prompt.size() && prompt.at(i + 1) == QLatin1Char('\n')) ++i;
        joined.append(QLatin1Char(' '));
    }
    // Trimming comes first, so leading blanks don't use up the 40 characters. The cut counts
    // graphemes, so an emoji or accented letter made of several code units isn't split. The
    // extension comes on top of the 40.
    const QString name = text::graphemePrefix(joined.trimmed(), 40);
    return name.isEmpty() ? QStringLiteral("Image.png") : name + QStringLiteral(".png");
}

// Returns nothing on success and a message for the user on failure. Encoding comes before the file
// is opened, so an image that can't be encoded never touches the path.
std::expected<void, QString> writePNG(const QImage &image, const QString &path) {
    const auto png = encodePNG(image);
    if (!png) return std::unexpected(QStringLiteral("The image could not be encoded as PNG."));
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // write leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return std::unexpected(file.errorString());
    if (file.write(*png) != png->size()) {
        // Read before cancelWriting(), so the message is that of the failed write.
        const QString why = file.errorString();
        file.cancelWriting();
        return std::unexpected(why);
    }
    if (!file.commit()) return std::unexpected(file.errorString());
    return {};
}

// Saves a result as a new record and leaves the source record alone. The source must be live both
// before and after the file is written; otherwise nothing is inserted and the result is empty.
// Without a recordID the source is info.id.
QCoro::Task<std::optional<QString>> storeToolResult(ResultStoring storing, GeneratedImageInfo info, QImage result,
                                                    QString title, std::optional<QString> recordID) {
    const QString sourceId = recordID.value_or(info.id);
    if (!storing.context || !storing.store || !imagegen::liveImageRecord(*storing.context, sourceId)) co_return std::nullopt;
    struct Written {
        QString fileName;
        QByteArray png;
    };
    // Encoding and the file write happen on the pool, with the store and image captured by value.
    // The context is used only outside this lambda. The bytes come back with the name because the
    // record takes both.
    auto writing = async::onPool<std::optional<Written>>([store = storing.store, result]() -> std::optional<Written> {
        auto png = encodePNG(result);
        if (!png) return std::nullopt;
        auto name = store->save(*png);
        if (!name) return std::nullopt;
        return Written{*name, *png};
    });
    const std::optional<Written> written = co_await std::move(writing);
    if (!written) co_return std::nullopt;
    // The record may have gone while the file was written: the file then goes too.
    if (!storing.context || !imagegen::liveImageRecord(*storing.context, sourceId)) {
        storing.store->remove(written->fileName);
        co_return std::nullopt;
    }
    const QDateTime now = storing.now ? storing.now() : QDateTime::currentDateTimeUtc();
    // The new record names what made it: title "Upscale", prompt "a cat" and model "M" give the
    // prompt "Upscale — a cat" and the model name "Upscale (M)". Provider and model ids stay those
    // of the source, while width and height come from the result, which a tool may have resized.
    auto record = store::GeneratedImageRecord::make(
        text::makeUUIDString(), title + QStringLiteral(" \u2014 ") + info.prompt, info.providerId, info.modelId,
        title + QStringLiteral(" (") + info.modelName + QStringLiteral(")"), store::fromQDateTime(now), written->fileName,
        result.width(), result.height(), false, written->png);
    storing.context->insert(record);
    (void)storing.context->save();  // a failed save keeps the insertion pending
    // Announced after the insertion, so a listener that reads the context finds the new record.
    if (storing.announce) storing.announce();
    const QString id = record->id();
    co_return id;
}

// The index counts from zero: index 0 of 3 reads "Step 1 of 3". The tool name is filled in last,
// so a percent sign in it can't be taken for a placeholder.
QString recipeStepLine(int index, int count, const QString &toolId) {
    return QStringLiteral("Step %1 of %2: %3").arg(index + 1).arg(count).arg(text::capitalisedWords(toolId));
}

// Fixes both the order and the choice of tool rows. The ids must equal tool->id() exactly; a tool
// whose id isn't listed gets no row.
const QStringList &GeneratedImageDetailViewModel::toolOrder() {
    static const QStringList order{QStringLiteral("colorize"), QStringLiteral("removeObject"), QStringLiteral("restoreFaces"),
                                   QStringLiteral("upscale"),  QStringLiteral("deblur"),       QStringLiteral("removeBackground")};
    return order;
}

GeneratedImageDetailViewModel::GeneratedImageDetailViewModel(GeneratedImageInfo info, Services services,
                                                             Callbacks callbacks, QObject *parent)
    : QObject(parent), m_info(std::move(info)), m_services(std::move(services)), m_callbacks(std::move(callbacks)) {}

GeneratedImageDetailViewModel::~GeneratedImageDetailViewModel() = default;

QString GeneratedImageDetailViewModel::sizeText() const {
    return QStringLiteral("%1\u00d7%2").arg(m_info.width).arg(m_info.height);
}

QString GeneratedImageDetailViewModel::createdText() const {
    const QLocale locale;
    const QDateTime local = m_info.createdAt.toLocalTime();
    // A shortened time: hours and minutes, whatever the locale's short format adds.
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // Drops the seconds from the locale's pattern, with either separator: "h:mm:ss AP" becomes
    // "h:mm AP".
    time.remove(QStringLiteral(":ss")).remove(QStringLiteral(".ss"));
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") + locale.toString(local.time(), time);
}

void GeneratedImageDetailViewModel::setShowingDeleteConfirm(bool showing) {
    // confirmDelete() passes false even when the prompt is already closed; this test keeps that
    // from emitting changed().
    if (showing == m_showingDeleteConfirm) return;
    m_showingDeleteConfirm = showing;
    Q_EMIT changed();
}

// Walks toolOrder() on the outside, so rows follow that order and not the order in which the
// services list the tools. Null entries are skipped.
QVariantList GeneratedImageDetailViewModel::toolRows() const {
    QVariantList rows;
    for (const QString &id : toolOrder())
        for (const auto &tool : m_services.tools)
            if (tool && tool->id() == id)
                rows.append(QVariantMap{{QStringLiteral("id"), id},
                                        {QStringLiteral("title"), tool->displayName()},
                                        {QStringLiteral("symbol"), tool->iconName()}});
    return rows;
}

// May be called repeatedly: it does nothing while a load is running or once the image is there. A
// failed load clears m_loading and leaves m_image null, so the next call tries again.
void GeneratedImageDetailViewModel::appeared() {
    if (!m_image.isNull() || m_loading || !m_services.fullImage) return;
    m_loading = true;
    QPointer<GeneratedImageDetailViewModel> self(this);
    async::spawnOnMain([self, load = m_services.fullImage, id = m_info.id, file = m_info.fileName](std::stop_token) -> QCoro::Task<void> {
        auto loading = load(id, file);
        const std::optional<QImage> image = co_await std::move(loading);
        if (!self) co_return;
        self->m_loading = false;
        if (!image || image->isNull() || !self->m_image.isNull()) co_return;
        self->m_image = *image;
        Q_EMIT self->changed();
    });
}

void GeneratedImageDetailViewModel::close() {
    if (m_callbacks.onClose) m_callbacks.onClose();
}

void GeneratedImageDetailViewModel::confirmDelete() {
    setShowingDeleteConfirm(false);
    if (!m_callbacks.onDelete) return;
    // On success the presenter lets this view go; on failure it stays and says why.
    QPointer<GeneratedImageDetailViewModel> self(this);
    // The callback may destroy this object, so self is tested before any member is touched again.
    const auto deleted = m_callbacks.onDelete();
    if (deleted || !self) return;
    m_deleteError = deleted.error();
    Q_EMIT changed();
}

void GeneratedImageDetailViewModel::dismissDeleteError() {
    if (!m_deleteError) return;
    m_deleteError.reset();
    Q_EMIT changed();
}

// The callbacks run in this order: the variation receives the image first, then the view closes.
// Both work from local copies.
void GeneratedImageDetailViewModel::generateVariation() {
    if (m_image.isNull()) return;
    const QImage image = m_image;
    auto callbacks = m_callbacks;  // the presenter may let this view go in the first call
    if (callbacks.onGenerateVariation) callbacks.onGenerateVariation(image);
    if (callbacks.onClose) callbacks.onClose();
}

void GeneratedImageDetailViewModel::saveToFile(const QString &pathOrURL) {
    if (m_image.isNull() || pathOrURL.isEmpty()) return;
    const QUrl url(pathOrURL);
    const QString path = url.isLocalFile() ? url.toLocalFile() : pathOrURL;
    QPointer<GeneratedImageDetailViewModel> self(this);
    async::spawnOnMain([self, image = m_image, path](std::stop_token) -> QCoro::Task<void> {
        // The image and path are captured by value, so the file is still written if the view model
        // goes meanwhile; only the toast or error is then dropped.
        auto writing = async::onPool<std::expected<void, QString>>([image, path] { return writePNG(image, path); });
        const std::expected<void, QString> written = co_await std::move(writing);
        if (!self) co_return;
        if (!written) {
            self->m_saveError = written.error();
            Q_EMIT self->changed();
            co_return;
        }
        self->m_showSavedToast = true;
        Q_EMIT self->changed();
        // Each save hides the toast 2 s after itself, whatever came between.
        QTimer::singleShot(toastMilliseconds, self.data(), [self] {
            if (!self || !self->m_showSavedToast) return;
            self->m_showSavedToast = false;
            Q_EMIT self->changed();
        });
    });
}

namespace {

// Creates the sharing model on first use and keeps it in the holder for later calls, so
// copyImage() and openWith() share one. Null until the image is loaded. The cast is unchecked, so
// the holder must never be given another type.
ImageViewerViewModel *sharing(std::unique_ptr<QObject> &holder, const QImage &image) {
    if (image.isNull()) return nullptr;
    if (!holder) holder = std::make_unique<ImageViewerViewModel>(image, nullptr);
    return static_cast<ImageViewerViewModel *>(holder.get());
}

}  // namespace

void GeneratedImageDetailViewModel::copyImage() {
    if (auto *share = sharing(m_sharing, m_image)) share->copyImage();
}

void GeneratedImageDetailViewModel::openWith() {
    if (auto *share = sharing(m_sharing, m_image)) share->openWith();
}

void GeneratedImageDetailViewModel::dismissSaveError() {
    if (!m_saveError) return;
    m_saveError.reset();
    Q_EMIT changed();
}

// Opens the sheet for one tool. Does nothing without an image, during a recipe run or for an
// unknown id.
void GeneratedImageDetailViewModel::openTool(const QString &toolId) {
    if (m_image.isNull() || isRunningRecipe()) return;
    std::shared_ptr<imagetools::ImageToolProvider> provider;
    for (const auto &tool : m_services.tools)
        if (tool && tool->id() == toolId) provider = tool;
    if (!provider) return;
    ImageToolSheetViewModel::Services s;
    s.provider = provider;
    s.models = m_services.toolModels;
    s.downloadedImageModels = m_services.downloadedImageModels;
    // Only removeObject receives the prompt fill and the detector; for other tools these services
    // keep their defaults.
    if (toolId == QLatin1String("removeObject")) {
        s.promptFill = m_services.promptFill;
        s.detector = m_services.detector;
    }
    // The result is stored by value: the run may end after this view is gone.
    auto onComplete = [storing = m_services.storing, info = m_info, title = provider->displayName()](QImage result) {
        async::spawnOnMain([storing, info, title, result](std::stop_token) -> QCoro::Task<void> {
            auto storingResult = storeToolResult(storing, info, result, title);
            co_await std::move(storingResult);
        });
    };
    // Holds the previous sheet until the end of this function, so changed() has already announced
    // the new one when the old is released.
    auto old = std::move(m_toolSheet);
    m_toolSheet.reset(new ImageToolSheetViewModel(std::move(s), m_image, std::move(onComplete)));
    connect(m_toolSheet.get(), &ImageToolSheetViewModel::dismissed, this, &GeneratedImageDetailViewModel::closeToolSheet);
    Q_EMIT changed();
}

void GeneratedImageDetailViewModel::closeToolSheet() {
    if (!m_toolSheet) return;
    auto old = std::move(m_toolSheet);  // deleted later: its run may still write to it this turn
    // The old sheet can outlive this call, so its dismissed signal is cut off here; a late one
    // would otherwise close a sheet opened since.
    disconnect(old.get(), nullptr, this, nullptr);
    Q_EMIT changed();
}

QVariantList GeneratedImageDetailViewModel::recipeRows() const {
    QVariantList rows;
    // Without a runner no recipe could start, so none is offered.
    if (!m_services.runRecipe) return rows;
    for (const Recipe &r : m_services.recipes)
        rows.append(QVariantMap{{QStringLiteral("id"), r.id}, {QStringLiteral("name"), r.name}, {QStringLiteral("symbol"), r.symbol}});
    return rows;
}

QString GeneratedImageDetailViewModel::runningRecipeName() const { return m_runningRecipe ? m_runningRecipe->name : QString(); }

// One recipe runs at a time: m_runningRecipe is both the name on show and the lock, and openTool()
// respects it too. It is set before the coroutine starts, so a second call is turned away at once.
void GeneratedImageDetailViewModel::runRecipe(const QString &recipeId) {
    if (m_image.isNull() || m_runningRecipe || !m_services.runRecipe) return;
    std::optional<Recipe> recipe;
    for (const Recipe &r : m_services.recipes)
        if (r.id == recipeId) recipe = r;
    if (!recipe) return;
    m_runningRecipe = recipe;
    m_recipeProgressText = QStringLiteral("Preparing\u2026");
    Q_EMIT changed();
    // The run goes on when this view goes: it holds the record's info and the store by value.
    QPointer<GeneratedImageDetailViewModel> self(this);
    async::spawnOnMain([self, run = m_services.runRecipe, storing = m_services.storing, info = m_info, image = m_image,
                        recipe = *recipe](std::stop_token) -> QCoro::Task<void> {
        // A runner may report steps after the view has gone; those reports are dropped and the run
        // continues.
        const StepReport onStep = [self](int index, int count, QString toolId) {
            if (!self) return;
            self->m_recipeProgressText = recipeStepLine(index, count, toolId);
            Q_EMIT self->changed();
        };
        std::optional<QImage> result;
        QString failure;
        try {
            auto running = run(recipe.id, image, onStep);
            result = co_await std::move(running);
        } catch (const std::exception &e) {
            failure = errorDescription(e);
        }
        // Stored before the test of self, so a finished result is kept even when the view has
        // closed. The lock is released only after this, so the recipe counts as running until
        // storing has ended.
        if (result) {
            auto storingResult = storeToolResult(storing, info, *result, recipe.name, info.id);
            co_await std::move(storingResult);
        }
        if (!self) co_return;
        if (!result) self->m_recipeError = failure;
        self->m_runningRecipe.reset();
        Q_EMIT self->changed();
    });
}

// Clears the error only if there is one, so repeated dismissals emit changed() once.
void GeneratedImageDetailViewModel::dismissRecipeError() {
    if (!m_recipeError) return;
    m_recipeError.reset();
    Q_EMIT changed();
}

}  // namespace pellix::imagestudio
