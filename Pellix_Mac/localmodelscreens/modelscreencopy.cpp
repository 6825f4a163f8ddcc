/*
 * Turns token counts, progress fractions, categories and memory needs into the texts, emoji and
 * small maps that the model screens show. The functions keep no state between calls; the one
 * shared value is the fixed list of context sizes. Percent texts and bar fills both pass through
 * clampedProgress(), so they agree on a report that is out of range.
 */
#include "Pellix_Mac/localmodelscreens/modelscreencopy.h"

#include "design/pelhexset.h"

#include <cmath>

namespace pellix::localmodelscreens::ModelScreenCopy {

using LLMCategory = local::LocalModelEntry::ModelCategory;
using ImageCategory = imagegen::ImageModelEntry::ModelCategory;

// The division drops the remainder: 1536 gives "1K", 262144 gives "256K".
QString formatTokenCount(qint64 tokens) {
    if (tokens < 1024) return QString::number(tokens);
    return QString::number(tokens / 1024) + QLatin1Char('K');
}

double clampedProgress(double progress) {
    if (!(progress > 0)) return 0;  // NaN too
    return std::min(progress, 1.0);
}

QString percentText(double progress) {
    // 0.999 gives "99%", where rounding would already show 100%.
    return QStringLiteral("%1%").arg(int(std::trunc(clampedProgress(progress) * 100)));
}

double fillFraction(double progress) { return std::max(clampedProgress(progress), 0.02); }

const QList<qint64> &contextSizes() {
    static const QList<qint64> sizes{512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144};
    return sizes;
}

QList<ContextItem> contextMenu(qint64 current, qint64 defaultSize, std::optional<qint64> trained) {
    QList<ContextItem> items;
    for (const qint64 size : contextSizes()) {
        ContextItem item;
        item.size = size;
        item.label = formatTokenCount(size) + (size == defaultSize ? QStringLiteral(" (Default)") : QString());
        // A current size outside the list leaves no item checked and all ten enabled.
        item.checked = size == current;
        item.enabled = size != current;
        // Only a mark, the item stays enabled. With 8192 trained, 8192 is unmarked while 16384 and
        // up are marked; an absent, zero or negative value marks none.
        item.aboveTrained = trained && *trained > 0 && size > *trained;
        items.append(item);
    }
    return items;
}

QString resetTitle(qint64 defaultSize) {
    return QStringLiteral("Reset to Default (%1)").arg(formatTokenCount(defaultSize));
}

QString sectionEmoji(LLMCategory category) {
    switch (category) {
    case LLMCategory::lightweight: return QStringLiteral("\u26A1");
    // U+FE0F asks for the emoji form of a sign that also has a plain text form.
    case LLMCategory::balanced: return QStringLiteral("\u2696\uFE0F");
    case LLMCategory::powerful: return QStringLiteral("\U0001F525");
    case LLMCategory::coding: return QStringLiteral("\U0001F4BB");
    case LLMCategory::custom: return QStringLiteral("\U0001F4E6");
    }
    // Reached only by a value outside the enum; with no default in the switch, a compiler can warn
    // of a category left out.
    return {};
}

QString chipEmoji(ImageCategory category) {
    switch (category) {
    case ImageCategory::light: return QStringLiteral("\U0001FAB6");
    case ImageCategory::medium: return QStringLiteral("\u2696\uFE0F");
    case ImageCategory::heavy: return QStringLiteral("\U0001F3CB\uFE0F");
    }
    return {};
}

QVariantMap verdict(quint64 minRAMBytes, quint64 physicalRAMBytes) {
    using local::DeviceCompatibility;
    const auto level = DeviceCompatibility::level(minRAMBytes, 1.25, physicalRAMBytes);
    return {{QStringLiteral("symbol"), DeviceCompatibility::systemImage(level)},
            {QStringLiteral("label"), DeviceCompatibility::label(level)},
            {QStringLiteral("color"), design::colorFromHex(DeviceCompatibility::colorHex(level))}};
}

QString deviceText(const local::DeviceProbe &probe) {
    return QStringLiteral("This device: %1").arg(local::DeviceCompatibility::formattedPhysicalRAM(probe));
}

QString summary(qsizetype downloaded, qsizetype total) { return QStringLiteral("%1 of %2").arg(downloaded).arg(total); }

}  // namespace pellix::localmodelscreens::ModelScreenCopy
