#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <optional>
#include <stop_token>

namespace pellix::local {

// SHA-256 checks of downloaded files, in 4 MiB chunks off the calling thread.
class FileIntegrity {
public:
    static constexpr qint64 chunkBytes = 4194304;

    struct Failure {
        enum class Kind { mismatch, unreadable };
        Kind kind = Kind::unreadable;
        QString expected;  // lower case; mismatch only
        QString actual;

        static Failure mismatch(QString expected, QString actual) { return {Kind::mismatch, std::move(expected), std::move(actual)}; }
        static Failure unreadable() { return {}; }
        QString errorDescription() const;
        bool operator==(const Failure &) const = default;
    };

    // 64 lower-case hex digits, or nothing when the file cannot be read or `stop` fired.
    static std::optional<QString> sha256HexNow(const QString &path, std::stop_token stop = {});
    static QCoro::Task<std::optional<QString>> sha256Hex(QString path, std::stop_token stop = {});

    // Nothing when the file matches, when no digest is expected (the file is not touched), or
    // when `stop` fired (the file stays). Otherwise the file is deleted and the failure given.
    static QCoro::Task<std::optional<Failure>> verify(QString path, std::optional<QString> expectedSHA256,
                                                      std::stop_token stop = {});
};

}  // namespace pellix::local
