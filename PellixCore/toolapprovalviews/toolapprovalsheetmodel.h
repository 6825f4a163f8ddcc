/*
 * Declares the model behind the approval sheet and the string form of its decisions. The owner
 * puts a request in with setRequest() and receives the decision through onAnswer, while QML reads
 * the properties and calls answer(). The properties are read-only to QML and share a single change
 * signal, as they all derive from the same request.
 */
#pragma once

#include "toolapproval/toolapprovaltypes.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace pellix::toolapprovalviews {

QString rawValue(toolapproval::ToolApprovalDecision decision);
// Gives nullopt for text that names no decision, rather than falling back to deny.
std::optional<toolapproval::ToolApprovalDecision> decisionFromRawValue(const QString &raw);

// What the approval sheet shows for one request and which answers it offers. Every text that
// came from a model or a server is shown through approvalDisplayText.
class ToolApprovalSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the request panel")
    Q_PROPERTY(bool hasRequest READ hasRequest NOTIFY changed)
    Q_PROPERTY(QString requestId READ requestId NOTIFY changed)
    Q_PROPERTY(QString sourceLine READ sourceLine NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString serverLine READ serverLine NOTIFY changed)
    Q_PROPERTY(QString maintainerLabel READ maintainerLabel NOTIFY changed)
    Q_PROPERTY(bool hasFullText READ hasFullText NOTIFY changed)
    Q_PROPERTY(QString fullText READ fullText NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString arguments READ arguments NOTIFY changed)
    Q_PROPERTY(QString reasonText READ reasonText NOTIFY changed)
    Q_PROPERTY(QStringList choices READ choices NOTIFY changed)
    Q_PROPERTY(QString alwaysServerText READ alwaysServerText NOTIFY changed)
    Q_PROPERTY(int sheetWidth READ sheetWidth NOTIFY changed)

public:
    explicit ToolApprovalSheetModel(QObject *parent = nullptr) : QObject(parent) {}

    // Needs only a request, so it can be used without a sheet. The overload below gives the same
    // list, in the same order, as strings for QML.
    static std::vector<toolapproval::ToolApprovalDecision> choices(const toolapproval::ToolApprovalRequest &request);

    // Pass nullopt to empty the sheet; answers are then ignored.
    void setRequest(std::optional<toolapproval::ToolApprovalRequest> request);
    const std::optional<toolapproval::ToolApprovalRequest> &request() const { return m_request; }
    // Set by the owner of the model; while unset, answer() checks its input and then does nothing.
    std::function<void(toolapproval::ToolApprovalDecision)> onAnswer;

    bool hasRequest() const { return m_request.has_value(); }
    QString requestId() const { return m_request ? m_request->id : QString(); }
    QString sourceLine() const;
    QString displayName() const;
    QString serverLine() const;
    QString maintainerLabel() const;
    // Tests whether the text is present, not its content: an empty full text still counts.
    bool hasFullText() const { return m_request && m_request->fullText; }
    QString fullText() const;
    QString summary() const;
    QString arguments() const;
    QString reasonText() const;
    QStringList choices() const;
    QString alwaysServerText() const;
    // The wider sheet makes room for the full text; without one, or without a request, it is 420.
    int sheetWidth() const { return hasFullText() ? 560 : 420; }

    // The raw value of a decision; unknown values and a sheet without request do nothing.
    Q_INVOKABLE void answer(const QString &decision);

Q_SIGNALS:
    // Emitted only when the stored request really differs from the one before.
    void changed();

private:
    // The only state behind the properties; empty while there is nothing to ask.
    std::optional<toolapproval::ToolApprovalRequest> m_request;
};

}  // namespace pellix::toolapprovalviews
