/*
 * Defines the provider entries of the model picker and the stateless functions that search and
 * group them. The filters and grouped() return new lists of copies, so their results stay valid
 * after the input is gone.
 */
#pragma once

#include "local/localmodelentry.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pellix::chatviews {

using local::LocalModelEntry;

struct ModelPickerProvider {
    // The numbers are the raw values groupFromRaw() accepts. A new group also needs its place in
    // allGroups(), a title and a wider range check.
    enum class Group { OnDevice = 0, Included = 1, Yours = 2, Servers = 3 };
    static const std::vector<Group> &allGroups();
    static QString title(Group group);
    static std::optional<Group> groupFromRaw(int raw);

    QString id;
    QString name;
    QString symbol;
    Group group = Group::Yours;
    // Compares all the fields, not only the id.
    bool operator==(const ModelPickerProvider &) const = default;
};

struct ProviderGroup {
    ModelPickerProvider::Group group;
    std::vector<ModelPickerProvider> providers;
    // The order of the providers counts as well.
    bool operator==(const ProviderGroup &) const = default;
};

// The picker's search and grouping: trimmed, lower-cased substring matching that keeps order.
struct ModelPickerLogic {
    static QStringList filter(const QStringList &modelIds, const QString &query);
    // Matches the entry's name, not its id.
    static std::vector<LocalModelEntry> filterLocal(const std::vector<LocalModelEntry> &entries, const QString &query);
    static std::vector<ModelPickerProvider> filter(const std::vector<ModelPickerProvider> &providers,
                                                   const QString &query);
    // Sections come in allGroups() order, without empty ones.
    static std::vector<ProviderGroup> grouped(const std::vector<ModelPickerProvider> &providers);
    // The normalised query; empty means "keep everything".
    static QString normalised(const QString &query);
};

}  // namespace pellix::chatviews
