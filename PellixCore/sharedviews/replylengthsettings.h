#pragma once

#include "platform/defaults.h"

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::sharedviews {

// The maximum reply length per model, in tokens, as the user's override of the model's limit.
// A field keeps only the digits 0 to 9, so what it shows is either the number in force or
// marked "Auto" (0, or a number too large to be one).
class MaxReplyLengthSettingsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
public:
    enum Role { modelIdRole = Qt::UserRole + 1, textRole, autoNoteRole };

    MaxReplyLengthSettingsModel(std::shared_ptr<platform::Defaults> defaults, QStringList models,
                                QObject *parent = nullptr);

    // The Anthropic models the privacy pane lists.
    static QStringList anthropicModels();
    // What a field keeps of a typed text, and the override it stands for.
    static QString keptDigits(const QString &typed);
    static std::optional<qint64> overrideOf(const QString &kept);

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_models.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A new showing: the stored overrides again, nothing typed.
    Q_INVOKABLE void reload();
    // The field's edit: stores the override and answers the text the field keeps.
    Q_INVOKABLE QString edit(int row, const QString &typed);

private:
    QString textAt(int row) const;

    std::shared_ptr<platform::Defaults> m_defaults;
    QStringList m_models;
    QHash<QString, QString> m_typed;
};

}  // namespace pellix::sharedviews
