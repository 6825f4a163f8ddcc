#pragma once

#include "imagegen/imagemodelentry.h"
#include "local/devicecompatibility.h"
#include "local/localmodelentry.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace pellix::localmodelscreens {

// The texts and small decisions both model screens share.
namespace ModelScreenCopy {

// Below 1024 the plain number (zero and negatives too), else whole thousands of 1024 and "K".
QString formatTokenCount(qint64 tokens);
// A reported fraction brought within 0..1 (a server's wrong length must not read 134 %).
double clampedProgress(double progress);
// The fraction times 100 cut toward zero, and "%".
QString percentText(double progress);
// The bar's fill: at least a 2 % sliver.
double fillFraction(double progress);

// The ten context sizes every model offers, smallest first.
const QList<qint64> &contextSizes();
struct ContextItem {
    qint64 size = 0;
    QString label;      // with " (Default)" for the model's own size
    bool checked = false;  // the size in force
    bool enabled = true;   // every size but the one in force
    bool aboveTrained = false;  // past the context the file says it was trained for
    bool operator==(const ContextItem &) const = default;
};
QList<ContextItem> contextMenu(qint64 current, qint64 defaultSize, std::optional<qint64> trained);
QString resetTitle(qint64 defaultSize);

// The emoji of a category's chip (and of its section, for the language models).
QString sectionEmoji(local::LocalModelEntry::ModelCategory category);
QString chipEmoji(imagegen::ImageModelEntry::ModelCategory category);

// The compatibility row's symbol, label and colour for a need of minRAM on this machine.
QVariantMap verdict(quint64 minRAMBytes, quint64 physicalRAMBytes);
QString deviceText(const local::DeviceProbe &probe);

QString summary(qsizetype downloaded, qsizetype total);

}  // namespace ModelScreenCopy

}  // namespace pellix::localmodelscreens
