#pragma once

#include "toolapproval/chattoolapprovalgate.h"
#include "viewsupport/rowroles.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace pellix::toolapprovalviews {

// The calls of one batch, in the order of the model's reply.
class ToolCallListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of the batch panel")

public:
    enum Role { NameRole = Qt::UserRole + 1, IsComputerUseRole, DescriptionRole, ArgumentsRole, IsLastRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setItems(const std::vector<toolapproval::ToolReviewItem> &items);
    // The line a computer-use call is reviewed by (the element named from the latest
    // snapshot); the catalogue's own line when unset.
    using Describer = std::function<QString(const QString &name, const QString &arguments)>;
    void setDescriber(Describer describe) { m_describe = std::move(describe); }

private:
    struct Row {
        QString name;
        bool isComputerUse = false;
        QString description;
        QString arguments;
        bool isLast = false;  // set with the rows: the list is only ever replaced whole
    };
    static const viewsupport::RowRoles<Row> &roles();

    std::vector<Row> m_rows;
    Describer m_describe;
};

// The gate's pending batch as the panel shows it; Approve and Deny answer the oldest batch.
class ToolApprovalBatchModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the approval panel")
    Q_PROPERTY(bool hasBatch READ hasBatch NOTIFY batchChanged)
    Q_PROPERTY(bool includesComputerUse READ includesComputerUse NOTIFY batchChanged)
    Q_PROPERTY(QString title READ title NOTIFY batchChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY batchChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY batchChanged)
    Q_PROPERTY(QObject *items READ items CONSTANT)
    Q_PROPERTY(QString reason READ reason WRITE setReason NOTIFY reasonChanged)

public:
    explicit ToolApprovalBatchModel(toolapproval::ChatToolApprovalGate *gate, QObject *parent = nullptr);

    // The batch shown; the panel passes the gate's pending value on a later turn.
    void setBatch(std::optional<toolapproval::ToolApprovalBatch> batch);
    void setDescriber(ToolCallListModel::Describer describe) { m_items.setDescriber(std::move(describe)); }
    bool hasBatch() const { return m_batch.has_value(); }
    bool includesComputerUse() const { return m_batch && m_batch->includesComputerUse(); }
    QString title() const;
    QString subtitle() const;
    QString hint() const;
    QObject *items() { return &m_items; }
    ToolCallListModel &itemList() { return m_items; }
    QString reason() const { return m_reason; }
    // The key that fires the kill switch, named in the hint; no hint while there is none.
    void setKillSwitchShortcut(const QString &label) { m_killSwitchShortcut = label; }
    void setReason(const QString &reason);

    Q_INVOKABLE void approve();
    Q_INVOKABLE void deny();

Q_SIGNALS:
    void batchChanged();
    void reasonChanged();

private:
    QPointer<toolapproval::ChatToolApprovalGate> m_gate;
    std::optional<toolapproval::ToolApprovalBatch> m_batch;
    ToolCallListModel m_items;
    QString m_reason;
    QString m_killSwitchShortcut;
};

}  // namespace pellix::toolapprovalviews
