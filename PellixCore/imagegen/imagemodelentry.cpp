/*
 * Describes image models, with their labels, memory needs and download addresses, and judges
 * whether something the user picks can be imported. An imported model's record becomes an ordinary
 * ImageModelEntry through entry(), so both kinds answer the same questions. The inspector works in
 * two ways: rejectionReason and displayName look at the name alone, while missingComponents and
 * bundleRoot look at the disk. The list of missing parts is what notAStableDiffusionBundle turns
 * into a message.
 */
#include "imagegen/imagemodelentry.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace pellix::imagegen {

namespace {
constexpr quint64 gib = 1024ull * 1024 * 1024;
}

// The switch has no default, so a compiler can warn when a new category is not handled; the last
// return serves only values outside the enum.
QString ImageModelEntry::rawValue(ModelCategory category) {
    switch (category) {
    case ModelCategory::light: return QStringLiteral("Light");
    case ModelCategory::medium: return QStringLiteral("Medium");
    case ModelCategory::heavy: return QStringLiteral("Heavy");
    }
    return {};
}

// Used when an entry has no override of its own. A value outside the enum gets the smallest need.
quint64 ImageModelEntry::defaultMemoryNeed(ModelCategory category) {
    switch (category) {
    case ModelCategory::light: return 4 * gib;
    case ModelCategory::medium: return 6 * gib;
    case ModelCategory::heavy: return 12 * gib;
    }
    return 4 * gib;
}

QString ImageModelEntry::icon() const {
    switch (category) {
    case ModelCategory::light: return QStringLiteral("bolt.fill");
    case ModelCategory::medium: return QStringLiteral("photo.stack.fill");
    case ModelCategory::heavy: return QStringLiteral("sparkles.rectangle.stack.fill");
    }
    return {};
}

QString ImageModelEntry::categoryColor() const {
    switch (category) {
    case ModelCategory::light: return QStringLiteral("#34C759");
    case ModelCategory::medium: return QStringLiteral("#AF52DE");
    case ModelCategory::heavy: return QStringLiteral("#FF3B30");
    }
    return {};
}

// An override replaces the category's need even when it is lower: an imported medium model of 2
// GiB needs 4 GiB, not the usual 6.
quint64 ImageModelEntry::minRAMBytes() const { return minRAMBytesOverride.value_or(defaultMemoryNeed(category)); }

// Cuts only the last extension: "a.b.zip" gives "a.b". A name whose only dot comes first, such as
// ".zip", is kept whole, so the result is not empty for it.
QString ImageModelEntry::archiveRootDirName() const {
    const qsizetype dot = archiveFileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? archiveFileName.left(dot) : archiveFileName;
}

QUrl ImageModelEntry::downloadURL(const QString &hubBaseURL) const {
    QString base = hubBaseURL;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // Every segment of the repository and file name is encoded: a "#" or "?" in a name is part
    // of the path, never the start of a fragment or query.
    QString path;
    // Repository "a/b" and file "c#1.zip" give the path "/a/b/resolve/main/c%231.zip". The
    // repository is split first because encoding it whole would turn its slash into %2F.
    for (const QString &segment : huggingFaceRepo.split(QLatin1Char('/')) + QStringList{QStringLiteral("resolve"),
                                                                                      QStringLiteral("main")} +
                                      QStringList{archiveFileName})
        path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    const QUrl url(base + path, QUrl::StrictMode);
    // If the joined address is not valid, the caller gets the bare base address rather than an
    // empty one.
    return url.isValid() ? url : QUrl(base);
}

bool CustomImageModelRecord::isValidId(const QString &id) {
    static const QRegularExpression shape(
        QStringLiteral("^custom-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return shape.match(id).hasMatch();
}

// isXL decides the labels, the steps, the category and the memory floor together, so a wrong flag
// shifts all of them.
ImageModelEntry CustomImageModelRecord::entry() const {
    ImageModelEntry e;
    e.id = id;
    e.name = name;
    e.baseModel = isXL ? QStringLiteral("Stable Diffusion XL (imported)") : QStringLiteral("Stable Diffusion (imported)");
    e.quantization = QStringLiteral("Imported by you");
    e.description = QStringLiteral("A Stable Diffusion model you imported. It stays on this device.");
    e.sizeBytes = sizeBytes;
    e.deviceCompatibility = QStringLiteral("Depends on the model");
    // An import has no archive, so the id stands in for its name. An id of the isValidId form has
    // no dot, and archiveRootDirName() returns it unchanged.
    e.archiveFileName = id;
    e.nativeResolution = nativeResolution;
    e.isXL = isXL;
    e.recommendedSteps = isXL ? 30 : 25;
    e.guidanceScale = 7.5f;
    e.category = isXL ? ImageModelEntry::ModelCategory::heavy : ImageModelEntry::ModelCategory::medium;
    e.licence = QStringLiteral("Provided by you");
    e.attributionNote = QStringLiteral("Imported by you. Pellix did not provide this model and does not check what it can produce.");
    const quint64 floor = isXL ? 8 * gib : 4 * gib;
    // Twice the size on disk, but at least the floor: 5 GiB without XL gives 10 GiB, while 3 GiB
    // with XL gives 8. A negative size is raised to 0 before the cast, which would otherwise make
    // it enormous.
    e.minRAMBytesOverride = std::max(floor, 2 * quint64(std::max<qint64>(sizeBytes, 0)));
    return e;
}

// errorDescription() reads the other three members, so m_what has to be initialised last.
CustomImageModelError::CustomImageModelError(Case c, QString reason, QStringList missing)
    : m_case(c), m_reason(std::move(reason)), m_missing(std::move(missing)), m_what(errorDescription().toUtf8()) {}

CustomImageModelError CustomImageModelError::unsupportedFormat(const QString &reason) {
    return {Case::unsupportedFormat, reason, {}};
}

CustomImageModelError CustomImageModelError::notAStableDiffusionBundle(const QStringList &missing) {
    return {Case::notAStableDiffusionBundle, {}, missing};
}

// The missing parts appear in the order they were given, joined by commas. Only unsupportedFormat
// uses the reason, and it is shown word for word.
QString CustomImageModelError::errorDescription() const {
    switch (m_case) {
    case Case::unsupportedFormat: return m_reason;
    case Case::notAStableDiffusionBundle:
        return QStringLiteral("This is not a Stable Diffusion model folder in the diffusers layout. Missing: ") +
               m_missing.join(QStringLiteral(", ")) +
               QStringLiteral(". Choose a folder (or a .zip of one) that holds unet, text_encoder, vae, "
                              "tokenizer/vocab.json and tokenizer/merges.txt.");
    case Case::emptyOrUnreadable: return QStringLiteral("That file or folder could not be read.");
    }
    return {};
}

// Paths are relative to the model folder. The tokenizer's two files are named singly, so a
// tokenizer folder without them does not pass.
const QStringList &CustomImageModelInspector::requiredComponents() {
    static const QStringList names = {QStringLiteral("unet"), QStringLiteral("text_encoder"), QStringLiteral("vae"),
                                      QStringLiteral("tokenizer/vocab.json"), QStringLiteral("tokenizer/merges.txt")};
    return names;
}

std::optional<QString> CustomImageModelInspector::rejectionReason(const QString &fileName) {
    // Built once, on the first call, and then only read.
    static const QHash<QString, QString> reasons = [] {
        const QString pickle = QStringLiteral(
            "This checkpoint is a pickle, which can run code when it is opened, so Pellix never loads it. Import a "
            "diffusers folder with safetensors weights instead.");
        const QString coreML = QStringLiteral(
            "Core ML bundles run only on Apple systems. Import a Stable Diffusion folder in the diffusers layout (unet, "
            "text_encoder, vae, tokenizer) instead.");
        return QHash<QString, QString>{
            {QStringLiteral("gguf"),
             QStringLiteral("GGUF image models (for example Qwen-Image or FLUX GGUF files) need a ComfyUI-style runtime "
                            "that Pellix does not include. Image Studio runs Stable Diffusion folders in the diffusers "
                            "layout only.")},
            {QStringLiteral("safetensors"),
             QStringLiteral("A single .safetensors checkpoint is not a diffusers folder and cannot run here. Convert it "
                            "to the diffusers layout and import the resulting folder.")},
            {QStringLiteral("ckpt"), pickle},
            {QStringLiteral("bin"), pickle},
            {QStringLiteral("pt"), pickle},
            {QStringLiteral("onnx"),
             QStringLiteral("ONNX models are not Stable Diffusion folders in the diffusers layout and cannot run in Image "
                            "Studio.")},
            {QStringLiteral("mlpackage"), coreML},
            {QStringLiteral("mlmodelc"), coreML},
        };
    }();
    // Only the part after the last dot counts, in any case: "Model.GGUF" is looked up as "gguf".
    // No suffix, or one not listed, means just that the name gives no ground for refusal; the
    // content is not opened.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix.isEmpty() || !reasons.contains(suffix)) return std::nullopt;
    return reasons.value(suffix);
}

// "my_model-v2.zip" becomes "my model v2". A name that starts with a dot, or has nothing left
// after trimming, gets the fallback, so the result is never empty.
QString CustomImageModelInspector::displayName(const QString &fileName) {
    const QString fallback = QStringLiteral("Imported model");
    if (fileName.startsWith(QLatin1Char('.'))) return fallback;
    QString name = fileName;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) name.truncate(dot);
    name.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    name = name.trimmed();
    return name.isEmpty() ? fallback : name;
}

// Tests existence only, not whether an entry is a file or a folder or what it holds. An empty list
// means the folder is complete.
QStringList CustomImageModelInspector::missingComponents(const QString &folder) {
    QStringList missing;
    for (const QString &name : requiredComponents())
        if (!QFileInfo::exists(folder + QLatin1Char('/') + name)) missing << name;
    return missing;
}

// Accepts the folder itself or one directly inside it, as when an archive wraps the model in a
// folder of its own. Deeper levels are not searched.
std::optional<QString> CustomImageModelInspector::bundleRoot(const QString &folder) {
    if (missingComponents(folder).isEmpty()) return folder;
    // Links are left out, so the root found among the entries is a real subfolder. Sorting by name
    // settles which one wins when several are complete.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries)
        if (missingComponents(entry.filePath()).isEmpty()) return entry.filePath();
    return std::nullopt;
}

}  // namespace pellix::imagegen
