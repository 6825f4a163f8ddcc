#pragma once

#include "share/shareservice.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::shareviews {

// An opened link as the open screen shows it: a summary card, a pack to review, or a sentence.
struct ShareOpenResult {
    enum class Case { conversation, pack, error };
    Case which = Case::error;
    QString id;  // conversation, pack
    QString title;  // conversation, pack: as received; the screen cleans it for display
    share::ShareKind kind = share::ShareKind::transcript;  // conversation
    qint64 messageCount = 0;  // conversation
    std::optional<QDateTime> expiresAt;  // conversation, pack
    QString link;  // conversation: the trimmed text that was opened, key included
    share::ShareNormalizedPack pack;  // pack
    bool importedBefore = false;  // pack
    QString message;  // error
    std::optional<QString> reportableID;  // error

    static ShareOpenResult error(QString message, std::optional<QString> reportableID = std::nullopt);
    bool operator==(const ShareOpenResult &) const = default;
};

// The state behind the screen that opens a pasted or received link and reports it. Main
// thread; every decryption and fetch is the service's.
class ShareOpenModel : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Case { idle, loading, done };
        Case which = Case::idle;
        std::optional<ShareOpenResult> result;  // done
        bool operator==(const State &) const = default;
    };
    struct ReportState {
        enum class Case { idle, sending, done };
        Case which = Case::idle;
        QString sentence;  // done
        bool operator==(const ReportState &) const = default;
    };

    ShareOpenModel(std::shared_ptr<share::ShareService> service, std::optional<QString> link, QObject *parent = nullptr);

    const QString &text() const { return m_text; }
    void setText(const QString &text);
    const State &state() const { return m_state; }
    const ReportState &reportState() const { return m_reportState; }
    void setReportState(ReportState state);
    const std::shared_ptr<share::ShareService> &service() const { return m_service; }

    // A service, something left after trimming blanks, and no open under way.
    bool canOpen() const;
    QCoro::Task<void> open();
    void reset();
    // The details go to the service unchanged; it cuts them and keeps any key out.
    QCoro::Task<void> report(QString id, share::ShareReportReason reason, std::optional<QString> details);

Q_SIGNALS:
    void changed();

private:
    void setState(State state);

    QString m_text;
    State m_state;
    ReportState m_reportState;
    std::shared_ptr<share::ShareService> m_service;
};

}  // namespace pellix::shareviews
