#pragma once

#include "store/utf8text.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

namespace pellix::store {
class ModelContext;
}

namespace pellix::imagestudio {

// The image studio's history: every stored picture, newest first, as four light columns (id,
// prompt, creation time, file name); the pictures' bytes are never read, and the texts stay
// the file's UTF-8 bytes until a row on screen asks for them.
class GeneratedImageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, PromptRole, CreatedAtRole, FileNameRole, AgeRole, ThumbnailRole };
    struct Row {
        store::Utf8Text id;
        store::Utf8Text prompt;
        qint64 createdAtMicroseconds = 0;  // a date is made only for a row on screen
        store::Utf8Text fileName;
        qint64 storedOrder = 0;
        QDateTime createdAt() const;
    };

    explicit GeneratedImageListModel(std::function<QDateTime()> now = nullptr, QObject *parent = nullptr);

    // Reads the rows again; false (rows kept) when the store cannot be read.
    bool reload(store::ModelContext &context);
    const std::vector<Row> &rows() const { return m_rows; }
    int indexOf(const QString &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static inline constexpr int thumbnailMaxPixel = 160;

private:
    std::function<QDateTime()> m_now;
    QTimer m_ageTick;  // the rows' ages stay current
    std::vector<Row> m_rows;
    // A reload's read and sort keys, kept empty between reloads with their storage, so a list
    // read again reuses memory it touched before instead of fresh pages.
    struct SortKey {
        qint64 at, order;
        quint32 row;
    };
    std::vector<Row> m_read;
    std::vector<SortKey> m_keys;
};

}  // namespace pellix::imagestudio
