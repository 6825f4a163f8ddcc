/*
 * Serves the picture history to a view as a list model: reload fills it from the store, and data
 * answers by row and role. A reload gathers its rows in m_read and touches m_rows only between
 * beginResetModel and endResetModel, so a failed read leaves the view's list as it was. Unsaved
 * changes in the context decide which of two reads is used. Strings, dates and thumbnail sources
 * are made in data on request, while a timer refreshes the age texts between reloads.
 */
#include "Pellix_Mac/imagestudio/generatedimagelistmodel.h"

#include "Pellix_Mac/memoryscreens/memoryrows.h"
#include "imagegenviews/generatedimagethumbnailprovider.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontext.h"

#include <algorithm>

namespace pellix::imagestudio {

using store::GeneratedImageRecord;

// An empty `now` is replaced by the system clock here, so m_now can be called later without a
// check.
GeneratedImageListModel::GeneratedImageListModel(std::function<QDateTime()> now, QObject *parent)
    : QAbstractListModel(parent), m_now(now ? std::move(now) : [] { return QDateTime::currentDateTime(); }) {
    m_ageTick.setInterval(60'000);
    connect(&m_ageTick, &QTimer::timeout, this, [this] {
        // With no rows the last index would be index(-1), which is invalid, so an empty list emits
        // nothing. Naming AgeRole tells views that the other roles still hold.
        if (!m_rows.empty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {AgeRole});
    });
    m_ageTick.start();
}

bool GeneratedImageListModel::reload(store::ModelContext &context) {
    std::vector<Row> &rows = m_read;
    rows.clear();
    rows.reserve(m_rows.size());
    const auto add = [&rows](qint64 order, const std::vector<store::StoreValue> &values) {
        rows.push_back({store::StoreCodec<QString>::decode(values[0]), store::StoreCodec<QString>::decode(values[1]),
                        store::StoreCodec<qint64>::decode(values[2]), store::StoreCodec<QString>::decode(values[3]), order});
    };
    if (context.hasChanges()) {
        // Unsaved changes (a save failed) are part of what the screen shows.
        store::FetchSpec spec;
        spec.sortBy = {{QStringLiteral("createdAt"), false}};
        const auto columns = context.fetchColumns(GeneratedImageRecord::description(), spec,
                                                  {GeneratedImageRecord::fId, GeneratedImageRecord::fPrompt,
                                                   GeneratedImageRecord::fCreatedAt, GeneratedImageRecord::fFileName});
        // m_rows has not been touched yet, so the view keeps its previous rows.
        if (!columns) return false;
        rows.reserve(columns->size());
        // The size is taken before the push, so storedOrder is the row's place in the sorted
        // result: 0, 1, 2.
        for (const auto &values : *columns) add(qint64(rows.size()), values);
        beginResetModel();
        // The swap hands the old rows to m_read, where clear drops them but keeps the vector's
        // storage for the next reload.
        m_rows.swap(rows);
        rows.clear();
        endResetModel();
        return true;
    }
    // The saved rows in one pass, sorted here: newest first, and of records of the same moment
    // the one stored last. The texts are kept as the file's bytes.
    store::Utf8TextArena arena;
    const auto read = context.readRawColumns(
        GeneratedImageRecord::description(), std::nullopt,
        {QStringLiteral("id"), QStringLiteral("prompt"), QStringLiteral("createdAt"), QStringLiteral("fileName")},
        [&](qint64 order, const store::RawRow &r) {
            rows.push_back({arena.add(r.text(0)), arena.add(r.text(1)), store::StoreCodec<qint64>::decode(r.value(2)),
                            arena.add(r.text(3)), order});
        });
    // Rows pushed before the failure are dropped, so a partial read never reaches m_rows.
    if (!read) {
        rows.clear();
        return false;
    }
    // The keys are sorted beside their positions and each row moved once, into the storage of
    // the rows it replaces.
    m_keys.clear();
    m_keys.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) m_keys.push_back({rows[i].createdAtMicroseconds, rows[i].storedOrder, quint32(i)});
    // For example (at, order) pairs (500, 1), (900, 2), (500, 3) sort to (900, 2), (500, 3), (500,
    // 1), which makes the row positions 1, 2, 0.
    std::sort(m_keys.begin(), m_keys.end(),
              [](const SortKey &a, const SortKey &b) { return a.at != b.at ? a.at > b.at : a.order > b.order; });
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(rows.size());
    // Each position occurs once among the keys, so no row is moved from twice.
    for (const SortKey &k : m_keys) m_rows.push_back(std::move(rows[k.row]));
    rows.clear();
    endResetModel();
    return true;
}

QDateTime GeneratedImageListModel::Row::createdAt() const {
    return store::toQDateTime(store::fromMicroseconds(createdAtMicroseconds));
}

// A linear scan over the rows; -1 when no row has the id.
int GeneratedImageListModel::indexOf(const QString &id) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id) return int(i);
    return -1;
}

int GeneratedImageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant GeneratedImageListModel::data(const QModelIndex &index, int role) const {
    // Rejects invalid, out-of-range and foreign indexes, so the m_rows access below needs no
    // bounds check of its own.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case PromptRole: return row.prompt.toString();
    case IdRole: return row.id.toString();
    case CreatedAtRole: return row.createdAt();
    case FileNameRole: return row.fileName.toString();
    // Worked out against the clock at each call, which is why the timer's dataChanged is enough to
    // renew the text.
    case AgeRole: return memoryscreens::relativeDateText(row.createdAt(), m_now());
    case ThumbnailRole:
        return imagegenviews::GeneratedImageThumbnailProvider::source(row.id.toString(), row.fileName.toString(),
                                                                     thumbnailMaxPixel);
    default: return {};
    }
}

QHash<int, QByteArray> GeneratedImageListModel::roleNames() const {
    return {{IdRole, "recordId"},       {PromptRole, "prompt"}, {CreatedAtRole, "createdAt"},
            {FileNameRole, "fileName"}, {AgeRole, "age"},       {ThumbnailRole, "thumbnail"}};
}

}  // namespace pellix::imagestudio
