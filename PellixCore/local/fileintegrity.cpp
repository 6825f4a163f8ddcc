/*
 * Hashes a downloaded file and deletes it when the digest differs or the file cannot be read.
 * verify() awaits sha256Hex(), which runs the blocking sha256HexNow() on the pool with copies of
 * the path and stop token. A stop leaves the file where it is and reports no failure.
 */
#include "local/fileintegrity.h"

#include "async/poolwork.h"

#include <QCryptographicHash>
#include <QFile>

namespace pellix::local {

QString FileIntegrity::Failure::errorDescription() const {
    if (kind == Kind::mismatch)
        return QStringLiteral("The downloaded file did not match its published checksum, so it was deleted. Try again; if "
                              "it keeps happening, the model may have changed upstream.");
    return QStringLiteral("The downloaded file could not be read to verify it, so it was deleted.");
}

std::optional<QString> FileIntegrity::sha256HexNow(const QString &path, std::stop_token stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk;
    for (;;) {
        if (stop.stop_requested()) return std::nullopt;
        chunk = file.read(chunkBytes);
        // An empty read means either the end of the file or an error. Without the error check, the
        // digest of a partly read file would pass for the whole.
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError) return std::nullopt;
            break;
        }
        hash.addData(chunk);
    }
    return QString::fromLatin1(hash.result().toHex());
}

QCoro::Task<std::optional<QString>> FileIntegrity::sha256Hex(QString path, std::stop_token stop) {
    std::function<std::optional<QString>()> work = [path, stop] { return sha256HexNow(path, stop); };
    auto hashing = async::onPool<std::optional<QString>>(std::move(work));
    co_return co_await std::move(hashing);
}

QCoro::Task<std::optional<FileIntegrity::Failure>> FileIntegrity::verify(QString path, std::optional<QString> expected,
                                                                         std::stop_token stop) {
    if (!expected) co_return std::nullopt;
    auto hashing = sha256Hex(path, stop);
    const std::optional<QString> actual = co_await std::move(hashing);
    // A stopped hash also gives no digest, so this test comes before the one below; otherwise
    // cancelling would delete the file as unreadable.
    if (stop.stop_requested()) co_return std::nullopt;
    if (!actual) {
        QFile::remove(path);
        co_return Failure::unreadable();
    }
    const QString want = expected->toLower();
    if (actual->toLower() == want) co_return std::nullopt;
    QFile::remove(path);
    co_return Failure::mismatch(want, *actual);
}

}  // namespace pellix::local
