/*
 * Downloads a file over HTTP into a partial file and moves it to its final path once complete,
 * continuing an earlier partial when the server's answer fits it. A broken transfer throws a
 * DownloadError that may carry an encoded ResumeData; resumeDataFrom takes it out, decode restores
 * it, and a later run accepts it for the same address and partial path. The record and the partial
 * file belong together: if the size on disk differs from the recorded bytes, the download starts
 * over.
 */
#include "local/resumabledownload.h"

#include "async/exceptions.h"
#include "text/json.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace pellix::local {

QByteArray ResumeData::encode() const {
    nlohmann::json j{{"version", 1},
                     {"url", url.toString(QUrl::FullyEncoded).toStdString()},
                     {"etag", etag.toStdString()},
                     {"lastModified", lastModified.toStdString()},
                     {"partialPath", partialPath.toStdString()},
                     {"bytes", bytes}};
    return QByteArray::fromStdString(j.dump());
}

std::optional<ResumeData> ResumeData::decode(const QByteArray &data) {
    // Unparsable text becomes a JSON null, which the object test rejects.
    const auto j = text::parseJson(data).value_or(nullptr);
    if (!j.is_object() || j.value("version", 0) != 1) return std::nullopt;
    try {
        // A missing or mistyped field throws here, and the handler below turns that into no resume
        // data.
        ResumeData r;
        r.url = QUrl(QString::fromStdString(j.at("url").get<std::string>()), QUrl::StrictMode);
        r.etag = QByteArray::fromStdString(j.at("etag").get<std::string>());
        r.lastModified = QByteArray::fromStdString(j.at("lastModified").get<std::string>());
        r.partialPath = QString::fromStdString(j.at("partialPath").get<std::string>());
        r.bytes = j.at("bytes").get<qint64>();
        if (!r.url.isValid() || r.bytes < 0 || r.partialPath.isEmpty()) return std::nullopt;
        return r;
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

std::optional<QByteArray> resumeDataFrom(std::exception_ptr error) {
    if (const auto e = async::exceptionAs<DownloadError>(error)) return e->resumeData();
    return std::nullopt;
}

QString describeDownloadFailure(std::exception_ptr error) {
    // Download errors are tried first, then transport errors, then a plain message; an exception
    // without one gets the text for a bad response.
    if (const auto e = async::exceptionAs<DownloadError>(error)) return e->description();
    if (const auto e = async::exceptionAs<network::URLError>(error)) return e->description();
    if (const auto what = async::exceptionMessage(error)) return QString::fromStdString(*what);
    return network::urlErrorDescription(network::URLErrorKind::badServerResponse);
}

QString ResumableDownload::statusDescription(int status) {
    switch (status) {
    case 404: return QStringLiteral("Model file not found (HTTP 404). The download URL may have changed.");
    case 403: return QStringLiteral("Access denied (HTTP 403). You may need to accept the model license on HuggingFace.");
    case 401: return QStringLiteral("This model requires authentication (HTTP 401). The HuggingFace repo may be gated.");
    default: return QStringLiteral("Download failed with HTTP %1.").arg(status);
    }
}

namespace {

// "bytes <start>-<end>/<total>": the start, or -1.
qint64 rangeStart(const network::HttpResponse &response) {
    const QByteArray value = response.headers.value("Content-Range").value_or(QByteArray()).trimmed();
    if (!value.startsWith("bytes ")) return -1;
    const qsizetype dash = value.indexOf('-');
    bool ok = false;
    const qint64 start = value.mid(6, dash - 6).toLongLong(&ok);
    return ok ? start : -1;
}

qint64 totalLength(const network::HttpResponse &response, qint64 already) {
    if (response.status == 206) {
        const QByteArray value = response.headers.value("Content-Range").value_or(QByteArray());
        const qsizetype slash = value.lastIndexOf('/');
        bool ok = false;
        const qint64 total = slash >= 0 ? value.mid(slash + 1).trimmed().toLongLong(&ok) : 0;
        if (ok) return total;
    }
    bool ok = false;
    const qint64 length = response.headers.value("Content-Length").value_or(QByteArray()).trimmed().toLongLong(&ok);
    return ok ? length + (response.status == 206 ? already : 0) : 0;
}

QByteArray header(const network::HttpResponse &response, const QByteArray &name) {
    return response.headers.value(name).value_or(QByteArray()).trimmed();
}

}  // namespace

// transport is held by reference across suspensions, so it must outlive the task; the other
// arguments are kept in the coroutine itself.
QCoro::Task<ResumableDownload::Result> ResumableDownload::run(network::HttpTransport &transport, QUrl url,
                                                              QString partialPath, QString finalPath,
                                                              std::optional<ResumeData> resume, Progress progress,
                                                              std::stop_token stop, qint64 maxBytes) {
    // Resume only what this same address left behind, with the validator the server gave.
    if (resume && (resume->url != url || !resume->hasValidator() || resume->partialPath != partialPath ||
                   QFileInfo(partialPath).size() != resume->bytes || resume->bytes <= 0))
        resume.reset();
    if (!resume) QFile::remove(partialPath);

    // The second pass is the fresh start after a rejected resume. Both continue branches clear
    // resume first, so that pass sends no Range and can't take them again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        network::HttpRequest request;
        request.url = url;
        request.idleTimeout = std::chrono::seconds(60);
        // The limit is for the whole file, so a resumed request gets what is left: 1000 allowed
        // with 400 held leaves 600. The floor of 1 keeps a used-up limit from becoming 0, the
        // value passed when there is no limit.
        request.maxBodyBytes = maxBytes > 0 ? std::max<qint64>(1, maxBytes - (resume ? resume->bytes : 0)) : 0;
        request.maxRedirects = 10;
        // http to https passes, as does a hop that keeps its scheme.
        request.redirectPolicy = [](const network::RedirectHop &hop) {
            const QString scheme = hop.to.scheme();
            return scheme == QLatin1String("https") || scheme == hop.from.scheme();  // never down to plain http
        };
        if (resume) {
            request.headers.set("Range", "bytes=" + QByteArray::number(resume->bytes) + "-");
            // If the file has changed, If-Range makes the server answer 200 with all of it instead
            // of 206, and the partial file is then truncated below.
            request.headers.set("If-Range", !resume->etag.isEmpty() ? resume->etag : resume->lastModified);
        }
        auto sending = transport.bytes(request, stop);
        network::HttpBodyStreamPtr body = co_await std::move(sending);
        const network::HttpResponse response = body->response();

        if (response.status == 416 && resume) {  // the partial file is no prefix of this file
            body->cancel();
            resume.reset();
            QFile::remove(partialPath);
            continue;
        }
        if (response.status < 200 || response.status > 299) {
            body->cancel();
            throw DownloadError(statusDescription(response.status), response.status);
        }
        bool continues = false;
        if (resume && response.status == 206) {
            // A validator absent on either side doesn't count as a difference. The start must
            // still equal the held bytes, or appending would leave a gap or an overlap.
            const QByteArray etag = header(response, "ETag"), modified = header(response, "Last-Modified");
            const bool sameFile = (etag.isEmpty() || resume->etag.isEmpty() || etag == resume->etag) &&
                                  (modified.isEmpty() || resume->lastModified.isEmpty() || modified == resume->lastModified);
            continues = sameFile && rangeStart(response) == resume->bytes;
            if (!continues) {  // another file or another start: begin again without a range
                body->cancel();
                resume.reset();
                QFile::remove(partialPath);
                continue;
            }
        } else if (response.status == 206) {
            body->cancel();
            throw DownloadError(QStringLiteral("The server sent part of a file that was asked for whole."), 206);
        }

        QFile file(partialPath);
        // A 200 answer starts the file from zero even when a range was asked for.
        if (!file.open(continues ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate)))
            throw DownloadError(QStringLiteral("The download could not be written to disk: %1").arg(file.errorString()), 0);
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ResumeData next;
        next.url = url;
        next.etag = header(response, "ETag");
        next.lastModified = header(response, "Last-Modified");
        next.partialPath = partialPath;
        next.bytes = continues ? resume->bytes : 0;
        const qint64 total = totalLength(response, next.bytes);
        // Takes the length from the file after a flush, so the record matches the size the next
        // run will compare. Without a validator that run would reject the record, so none is made.
        const auto resumable = [&]() -> std::optional<QByteArray> {
            file.flush();
            next.bytes = file.size();
            if (!next.hasValidator() || next.bytes <= 0) return std::nullopt;
            return next.encode();
        };

        std::exception_ptr failure;
        try {
            for (;;) {
                auto reading = body->nextChunk();
                const std::optional<QByteArray> chunk = co_await std::move(reading);
                if (!chunk) break;
                // A short write, as on a full disk, is caught below like a network failure, so the
                // bytes that did reach the file can still be resumed.
                if (file.write(*chunk) != chunk->size())
                    throw DownloadError(QStringLiteral("The download could not be written to disk: %1").arg(file.errorString()), 0);
                // The position includes resumed bytes: with 400 of 1000 held, a first chunk of 100
                // reports 0.5.
                if (progress && total > 0) progress(std::min(1.0, double(file.pos()) / double(total)));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Resuming an oversized file would only hit the limit again, so its partial is dropped
            // and the error carries no resume data.
            if (const auto url = async::exceptionAs<network::URLError>(failure);
                url && url->cause() == network::URLErrorCause::bodyTooLarge) {
                QFile::remove(partialPath);
                throw DownloadError(oversizedDescription, -2);
            }
            const QString description = describeDownloadFailure(failure);
            const auto data = resumable();
            // A partial file without a record could not be continued, so it isn't left behind.
            if (!data) QFile::remove(partialPath);
            throw DownloadError(description, 0, data);
        }
        // A stream can end without an error and still be short: 700 of 1000 bytes counts as a lost
        // connection, resumable from 700 if the server gave a validator.
        if (total > 0 && file.size() != total) {
            const auto data = resumable();
            throw DownloadError(network::urlErrorDescription(network::URLErrorKind::networkConnectionLost), 0, data);
        }
        // Closing writes out buffered data before the move. QFile::rename doesn't overwrite, so an
        // existing final file has to go first.
        file.close();
        QFile::remove(finalPath);
        if (!QFile::rename(partialPath, finalPath))
            throw DownloadError(QStringLiteral("The downloaded file could not be moved into place."), 0);
        co_return Result{finalPath, response, continues};
    }
    throw DownloadError(network::urlErrorDescription(network::URLErrorKind::badServerResponse), 0);
}

}  // namespace pellix::local
