/*
 * Turns a SyncBlock into its text and back by scanning one shared table, so the two directions
 * cannot disagree.
 */
#include "syncengine/syncenginetypes.h"

#include <array>
#include <utility>

namespace pellix::syncengine {

namespace {

// A new SyncBlock value needs a row here and a larger array size; without a row, rawValue gives a
// null string for it.
constexpr std::array<std::pair<SyncBlock, const char *>, 6> blockNames{{
    {SyncBlock::keyChanged, "keyChanged"},
    {SyncBlock::quotaFull, "quotaFull"},
    {SyncBlock::serverOff, "serverOff"},
    {SyncBlock::clockWrong, "clockWrong"},
    {SyncBlock::signedOut, "signedOut"},
    {SyncBlock::wiped, "wiped"},
}};

}  // namespace

QString rawValue(SyncBlock block) {
    for (const auto &[b, name] : blockNames)
        if (b == block) return QString::fromLatin1(name);
    return {};
}

std::optional<SyncBlock> syncBlockFromRaw(const QString &raw) {
    for (const auto &[b, name] : blockNames)
        if (raw == QLatin1String(name)) return b;
    // Case counts: "wiped" gives SyncBlock::wiped, while "Wiped" or empty text ends here.
    return std::nullopt;
}

}  // namespace pellix::syncengine
