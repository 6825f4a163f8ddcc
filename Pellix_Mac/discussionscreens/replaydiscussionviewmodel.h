#pragma once

#include "Pellix_Mac/discussionscreens/discussionreportviewmodel.h"
#include "Pellix_Mac/discussionscreens/livediscussionviewmodel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::discussionscreens {

struct ReplayServices {
    store::ModelContext *context = nullptr;
    // Continues the discussion live (none: no Reopen).
    std::function<void()> onReopen;
    std::function<DiscussionReportViewModel *(ReportSheetInputs inputs)> makeReport;
};

// A discussion for reading: its messages oldest first (stable for equal times), Reopen for a
// finished one, the report, and one message brought into view. It changes nothing itself.
class ReplayDiscussionViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the discussion screens")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QObject *messages READ messagesObject CONSTANT)
    Q_PROPERTY(bool canReopen READ canReopen NOTIFY changed)
    Q_PROPERTY(bool canShowReport READ canShowReport CONSTANT)
public:
    ReplayDiscussionViewModel(std::shared_ptr<store::ChatThread> thread, std::optional<QString> scrollToMessageId,
                              ReplayServices services, QObject *parent = nullptr);

    const std::shared_ptr<store::ChatThread> &thread() const { return m_thread; }
    QString title() const { return m_thread->title(); }
    GroupMessageListModel *messagesModel() const { return m_messages; }
    QObject *messagesObject() const { return m_messages; }
    bool canReopen() const;
    bool canShowReport() const { return bool(m_services.makeReport); }
    // What the report is made with: the stored settings, else the default provider and model.
    ReportSheetInputs reportInputs() const;

    Q_INVOKABLE void reload();
    // Brings the requested message into view, when it is listed.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void reopen();
    Q_INVOKABLE pellix::discussionscreens::DiscussionReportViewModel *makeReportSheet();

Q_SIGNALS:
    void changed();
    void scrollRequested(int row, const QString &anchor, bool animated);

private:
    std::shared_ptr<store::ChatThread> m_thread;
    std::optional<QString> m_scrollTo;
    ReplayServices m_services;
    GroupMessageListModel *m_messages;
};

}  // namespace pellix::discussionscreens
