#pragma once

#include "async/taskhandle.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::network {
class HttpTransport;
}

namespace pellix::imagetools {

// The observable state of one downloadable file.
struct LocalToolModelDownloadState {
    enum class Kind { downloading, error, notDownloaded, downloaded };
    Kind kind = Kind::notDownloaded;
    double fraction = 0;  // downloading
    QString message;      // error
    friend bool operator==(const LocalToolModelDownloadState &, const LocalToolModelDownloadState &) = default;
};

// Replaces `to` by `from` in one step, so a reader sees the old file or the new one; the
// failure's text otherwise.
std::optional<QString> renameOver(const QString &from, const QString &to);

// Files fetched into one folder, one per id (id + suffix), each checked against its digest and
// installed by one rename from a staging folder inside it, so a refresh never sees a
// half-written file and a failure leaves the old file in place. Nothing is resumed: what an
// interrupted download left is cleared when the folder is opened. Confined to the main thread;
// nothing is thrown to a caller: failures end in the state.
class CheckedFileDownloads : public QObject {
    Q_OBJECT
public:
    using State = LocalToolModelDownloadState;
    static constexpr const char *stagingFolderName = ".partial";

    CheckedFileDownloads(QString directory, QString suffix, std::shared_ptr<network::HttpTransport> transport,
                         QObject *parent = nullptr);
    ~CheckedFileDownloads() override;

    // Created when missing (a failure is ignored) and left out of backups.
    QString directory() const;
    QString filePath(const QString &id) const;
    const QHash<QString, State> &states() const { return m_states; }
    State state(const QString &id) const { return m_states.value(id); }
    bool isDownloading(const QString &id) const { return m_activeTasks.contains(id); }

    // A file on disk is downloaded; without one, downloaded or unknown becomes not downloaded.
    void refresh(const QStringList &ids);
    // A second start while one runs is ignored; an invalid address fails as such. No digest: no check.
    void download(const QString &id, const QUrl &url, std::optional<QString> sha256);
    void cancel(const QString &id);
    // Stops a running download first: it would put the file back.
    void remove(const QString &id);

Q_SIGNALS:
    void statesChanged();

private:
    QCoro::Task<void> run(QString id, QUrl url, std::optional<QString> sha256, std::stop_token stop, quint64 generation);
    void setState(const QString &id, const State &state);
    QString stagingDirectory() const;

    QString m_directory;
    QString m_suffix;
    std::shared_ptr<network::HttpTransport> m_transport;
    QHash<QString, State> m_states;
    QHash<QString, async::TaskHandle> m_activeTasks;
    QHash<QString, quint64> m_generations;
    quint64 m_nextGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace pellix::imagetools
