#pragma once

#include "share/agentpackservice.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace pellix::sharedviews {

// One review line's symbol, tint (a colour token) and spoken prefix.
struct AgentPackRiskLook {
    QString symbol, tint, prefix;
    static AgentPackRiskLook of(share::AgentPackPreview::Severity severity);
};

// The rows the risk view draws: {id, symbol, tint, text, accessibleName} per line, in order.
QVariantList agentPackRiskRows(const QList<share::AgentPackPreview::Line> &lines);

// The review sheet of one received agent: who it is, where it starts, the preview's lines and
// the complete instructions, and one answer, import or cancel. The first
// press answers and takes both buttons away, so a double press cannot import twice.
class AgentPackImportSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that presents the sheet")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString startsOn READ startsOn CONSTANT)
    Q_PROPERTY(QString systemPrompt READ systemPrompt CONSTANT)
    // {id, symbol, tint, text, accessibleName} per line, in order.
    Q_PROPERTY(QVariantList lines READ lines CONSTANT)
    Q_PROPERTY(bool answered READ answered NOTIFY answeredChanged)
public:
    AgentPackImportSheetModel(share::AgentPackPreview preview, std::function<void()> onImport, std::function<void()> onCancel,
                              QObject *parent = nullptr);

    QString name() const { return m_preview.name; }
    QString startsOn() const;
    QString systemPrompt() const { return m_preview.systemPrompt; }
    QVariantList lines() const;
    bool answered() const { return m_answered; }

    Q_INVOKABLE void importAgent();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void answeredChanged();

private:
    bool answer();

    share::AgentPackPreview m_preview;
    QList<share::AgentPackPreview::Line> m_lines;
    std::function<void()> m_onImport, m_onCancel;
    bool m_answered = false;
};

}  // namespace pellix::sharedviews
