/*
 * Holds the downloadable networks as one hand-written table per tool and answers lookups by tool
 * or by variant id. Each table is a function-local static that row() fills on the first call and
 * that then stays unchanged for the life of the process. The lookups read the tables through the
 * same five functions and keep no index of their own. A further tool therefore has to be entered
 * in variants(), all() and variant() alike, or some lookups would miss it.
 */
#include "imagetools/toolmodelcatalog.h"

namespace pellix::imagetools {

namespace {

// Builds one table entry from plain literals. The texts are decoded as UTF-8 because subtitles
// hold a non-ASCII middle dot; the digest is hex digits, for which Latin-1 is enough.
ToolModelVariant row(const char *id, const char *tool, const char *name, const char *subtitle, const char *repo,
                     qint64 size, const char *licence, const char *sha256) {
    // The values fill ToolModelVariant by position, so their order must follow the struct's
    // fields: two neighbouring strings swapped would still compile. The digest always engages the
    // optional, so an entry that is not to be verified cannot be made through this function; a
    // null pointer would give an engaged, null string.
    return {QString::fromUtf8(id), QString::fromUtf8(tool), QString::fromUtf8(name), QString::fromUtf8(subtitle),
            QString::fromUtf8(repo), QStringLiteral("model.safetensors"), size, QString::fromUtf8(licence),
            QString::fromLatin1(sha256)};
}

// The face network's repository is kept by a person rather than the community organisation.
constexpr const char *restoreFormerRepo = "pellix-models/restoreformerpp-mlx";

}  // namespace

// The returned reference stays valid until the process ends, and C++ builds the list once even if
// several threads make the first call together. Sizes are in bytes: 33461689 for 16.7M parameters
// is about two bytes each.
const QList<ToolModelVariant> &ToolModelCatalog::upscale() {
    static const QList<ToolModelVariant> list{
        row("upscale-general-x4plus", "upscale", "General 4x", "16.7M params \u00b7 photos", "mlx-community/Real-ESRGAN-x4plus",
            33461689, "BSD-3-Clause", "b6abde4aa36e24bd586e4f5e4ff8b55d0aa719acb05520d31745e444c1d990c8"),
        row("upscale-general-x2plus", "upscale", "General 2x", "16.7M params \u00b7 photos", "mlx-community/Real-ESRGAN-x2plus",
            33472058, "BSD-3-Clause", "93c875ee5637ca326bae14420fbbb5be8a19f0eb7d3b0c6af08a8ef9c0180020"),
        row("upscale-anime-x4plus-6b", "upscale", "Anime 4x", "4.47M params \u00b7 anime/illustration",
            "mlx-community/Real-ESRGAN-x4plus-anime-6B", 8953050, "BSD-3-Clause",
            "a184441d498d3d570f4af2ae9efdfadb8a5f43dde16d20f08f94a18e37ecac71"),
        row("upscale-animevideov3", "upscale", "Anime Video", "621K params \u00b7 anime video frames",
            "mlx-community/Real-ESRGAN-animevideov3", 1247050, "BSD-3-Clause",
            "c023b38444ac2b54642126c75054abb5e0b27d0a460eca563757d974fe18e089"),
        row("upscale-general-x4v3", "upscale", "Fast 4x", "1.21M params \u00b7 compact/fast", "mlx-community/Real-ESRGAN-general-x4v3",
            2434666, "BSD-3-Clause", "86f4714b7420203457f2b70a24ee52640098acb2b3fc4ceb5eab120de96b4265"),
    };
    return list;
}

// The tool id is repeated in each row and nothing compares it with the list it stands in, so a row
// pasted from another tool must have it changed.
const QList<ToolModelVariant> &ToolModelCatalog::colorize() {
    static const QList<ToolModelVariant> list{
        row("colorize-modelscope", "colorize", "General (Recommended)", "0.2B params \u00b7 balanced",
            "mlx-community/DDColor-modelscope-fp16", 456000000, "Apache-2.0",
            "cc7f1d80e86df18b0017b46642af1bb97647e4fc9b3a91dbf94757357cc1c874"),
        row("colorize-paper-tiny", "colorize", "Fast", "55M params \u00b7 ~0.1s", "mlx-community/DDColor-paper-tiny-fp16",
            110087782, "Apache-2.0", "cd9246a6f09433f4aa4bcbc8921380bc314a6db356ef7742c2805eb870770602"),
        row("colorize-artistic", "colorize", "Artistic", "0.2B params \u00b7 saturated palette",
            "mlx-community/DDColor-artistic-fp16", 456000000, "Apache-2.0",
            "694744f5931579151d76efcd97778f69d6219ae27d71ecbd78926e3e2fc486c2"),
    };
    return list;
}

// The tool id is "removeObject" with a capital O while the variant ids start with "removeobject-";
// comparisons are case-sensitive, so the two spellings cannot be exchanged.
const QList<ToolModelVariant> &ToolModelCatalog::removeObject() {
    static const QList<ToolModelVariant> list{
        row("removeobject-migan-512", "removeObject", "General (Recommended)", "7.37M params \u00b7 512px, fast",
            "mlx-community/MI-GAN-512-places2-fp16", 15000000, "MIT",
            "ed0bc96782ef40871a48664ba9fa347af5173b44c20f242f2fee77886b2e9f41"),
        row("removeobject-migan-256", "removeObject", "General (smaller)", "6.29M params \u00b7 256px",
            "mlx-community/MI-GAN-256-places2-fp16", 12601841, "MIT",
            "0029c7c43c0b0976309cc4573fed066ebf758f15f7341f732de2995db55b3748"),
        row("removeobject-migan-ffhq", "removeObject", "Faces", "6.29M params \u00b7 256px, faces",
            "mlx-community/MI-GAN-256-ffhq-fp16", 12601841, "MIT",
            "2ac061ed77d9e35a439104639caf17e44e28b0b58b99e1690646c31e2a998213"),
        row("removeobject-lama", "removeObject", "Quality", "51.1M params \u00b7 larger, best quality", "mlx-community/LaMa-bf16",
            102000000, "Apache-2.0", "9f7e9b1c4d8813f02595c7fb9d69accafa46f5e984386d66760dbcad253bd609"),
    };
    return list;
}

const QList<ToolModelVariant> &ToolModelCatalog::restoreFaces() {
    static const QList<ToolModelVariant> list{
        row("restorefaces-restoreformerpp", "restoreFaces", "RestoreFormer++", "73.5M params", restoreFormerRepo, 294000000,
            "Apache-2.0", "a38c1af69aa58a92089559b8a95f942b916b180cf9bf2fa247b2191829c5d5bb"),
    };
    return list;
}

const QList<ToolModelVariant> &ToolModelCatalog::deblur() {
    static const QList<ToolModelVariant> list{
        row("deblur-nafnet-gopro", "deblur", "NAFNet", "67.9M params \u00b7 motion deblur", "mlx-community/NAFNet-GoPro-width64",
            272000000, "MIT", "53d808d8f74bac6817055b01361bf2a13f73506391a84940bac7238aa400387e"),
    };
    return list;
}

// Returns a copy of the list, which QList shares until one side is changed: a caller may edit its
// copy without touching the table.
QList<ToolModelVariant> ToolModelCatalog::variants(const QString &toolId) {
    if (toolId == QLatin1String("upscale")) return upscale();
    if (toolId == QLatin1String("colorize")) return colorize();
    if (toolId == QLatin1String("removeObject")) return removeObject();
    if (toolId == QLatin1String("restoreFaces")) return restoreFaces();
    if (toolId == QLatin1String("deblur")) return deblur();
    // An unknown id gives an empty list, not an error.
    return {};
}

// Joins the tables into a new list on each call, at present 5 + 3 + 4 + 1 + 1 = 14 variants.
QList<ToolModelVariant> ToolModelCatalog::all() {
    return upscale() + colorize() + removeObject() + restoreFaces() + deblur();
}

// Walks pointers to the tables so that none is copied, and returns a copy of the match. Ids must
// be unique across tools, since a later duplicate could never be found here.
std::optional<ToolModelVariant> ToolModelCatalog::variant(const QString &id) {
    for (const auto *list : {&upscale(), &colorize(), &removeObject(), &restoreFaces(), &deblur()})
        for (const ToolModelVariant &v : *list)
            if (v.id == id) return v;
    return std::nullopt;
}

}  // namespace pellix::imagetools
