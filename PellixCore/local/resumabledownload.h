#pragma once

#include "network/httptransport.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>

namespace pellix::local {

// What lets an interrupted transfer go on: the address, the server's validator of that file
// (ETag or Last-Modified), the partial file and how many bytes it holds. Stored as JSON.
struct ResumeData {
    QUrl url;
    QByteArray etag;
    QByteArray lastModified;
    QString partialPath;
    qint64 bytes = 0;

    QByteArray encode() const;
    static std::optional<ResumeData> decode(const QByteArray &data);
    bool hasValidator() const { return !etag.isEmpty() || !lastModified.isEmpty(); }
};

// A failed transfer; `resumeData` is set when what arrived can be resumed.
class DownloadError : public std::runtime_error {
public:
    DownloadError(QString description, int code, std::optional<QByteArray> resumeData = std::nullopt)
        : std::runtime_error(description.toStdString()), m_description(std::move(description)), m_code(code),
          m_resumeData(std::move(resumeData)) {}
    const QString &description() const { return m_description; }
    // The HTTP status, -2 for an oversized file, 0 for a transport failure.
    int code() const { return m_code; }
    const std::optional<QByteArray> &resumeData() const { return m_resumeData; }

private:
    QString m_description;
    int m_code;
    std::optional<QByteArray> m_resumeData;
};

// Resume data that an error carries, if any.
std::optional<QByteArray> resumeDataFrom(std::exception_ptr error);
// The user-facing description of a failed transfer or file step.
QString describeDownloadFailure(std::exception_ptr error);

// One file transfer into a partial file, resumed with a range request when resume data for the
// same address is given. A response that does not continue the same file (a 200 instead of a
// 206, another validator, another start) restarts the file from zero: a body is never
// appended to a partial file it does not continue.
class ResumableDownload {
public:
    struct Result {
        QString filePath;  // the whole file, moved out of the partial path
        network::HttpResponse response;
        bool resumed = false;
    };
    using Progress = std::function<void(double fraction)>;

    // Descriptions of the HTTP statuses a model download can meet.
    static QString statusDescription(int status);

    // Downloads url into partialPath (resuming from `resume` when it fits), then moves the
    // whole file to finalPath. A failure or a stop throws DownloadError carrying resume data
    // when the server gave a validator; a stop throws it too (the caller tells by its token).
    // A body above maxBytes (0: no cap) ends the transfer with code -2.
    static QCoro::Task<Result> run(network::HttpTransport &transport, QUrl url, QString partialPath, QString finalPath,
                                   std::optional<ResumeData> resume, Progress progress, std::stop_token stop,
                                   qint64 maxBytes = 0);
    static inline const QString oversizedDescription =
        QStringLiteral("Downloaded file is much larger than expected. The model URL may be incorrect.");
};

}  // namespace pellix::local
