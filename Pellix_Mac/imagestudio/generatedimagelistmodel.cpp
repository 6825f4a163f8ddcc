#include "Pellix_Mac/imagestudio/generatedimagelistmodel.h"

#include "Pellix_Mac/memoryscreens/memoryrows.h"
#include "imagegenviews/generatedimagethumbnailprovider.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontext.h"

namespace pellix::imagestudio {

using store::GeneratedImageRecord;

GeneratedImageListModel::GeneratedImageListModel(std::function<QDateTime()> now, QObject *parent)
    : QAbstractListModel(parent), m_now(now ? std::move(now) : [] { return QDateTime::currentDateTime(); }) {}

bool GeneratedImageListModel::reload(store::ModelContext &context) {
    store::FetchSpec spec;
    spec.sortBy = {{QStringLiteral("createdAt"), false}};
    const auto columns = context.fetchColumns(
        GeneratedImageRecord::description(), spec,
        {GeneratedImageRecord::fId, GeneratedImageRecord::fPrompt, GeneratedImageRecord::fCreatedAt, GeneratedImageRecord::fFileName});
    if (!columns) return false;
    std::vector<Row> rows;
    rows.reserve(columns->size());
    for (const auto &values : *columns)
        rows.push_back({store::StoreCodec<QString>::decode(values[0]), store::StoreCodec<QString>::decode(values[1]),
                        store::toQDateTime(store::StoreCodec<store::Date>::decode(values[2])),
                        store::StoreCodec<QString>::decode(values[3])});
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    return true;
}

int GeneratedImageListModel::indexOf(const QString &id) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id) return int(i);
    return -1;
}

int GeneratedImageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant GeneratedImageListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case PromptRole: return row.prompt;
    case IdRole: return row.id;
    case CreatedAtRole: return row.createdAt;
    case FileNameRole: return row.fileName;
    case AgeRole: return memoryscreens::relativeDateText(row.createdAt, m_now());
    case ThumbnailRole:
        return imagegenviews::GeneratedImageThumbnailProvider::source(row.id, row.fileName, thumbnailMaxPixel);
    default: return {};
    }
}

QHash<int, QByteArray> GeneratedImageListModel::roleNames() const {
    return {{IdRole, "recordId"},       {PromptRole, "prompt"}, {CreatedAtRole, "createdAt"},
            {FileNameRole, "fileName"}, {AgeRole, "age"},       {ThumbnailRole, "thumbnail"}};
}

}  // namespace pellix::imagestudio
