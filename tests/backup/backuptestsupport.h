#pragma once

#include "backup/backupcrypto.h"
#include "backup/backuperrors.h"
#include "backup/bytestreams.h"
#include "support/qtprinters.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace pellix::backup::test {

// The BackupError fn throws, or nothing when it throws none (another exception fails the test).
inline std::optional<BackupError> errorOf(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const BackupError &error) {
        return error;
    }
    return std::nullopt;
}

inline std::string describe(const std::optional<BackupError> &error) {
    return error ? error->message().toStdString() : std::string("no error");
}

#define EXPECT_BACKUP_ERROR(expr, expected)                                                   \
    do {                                                                                      \
        const auto pellixError = ::pellix::backup::test::errorOf([&] { (void)(expr); });       \
        EXPECT_EQ(pellixError, std::optional<::pellix::backup::BackupError>(expected))       \
            << "got: " << ::pellix::backup::test::describe(pellixError);                      \
    } while (0)

inline QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Everything a source gives until its end, asking step bytes at a time.
inline QByteArray drain(ByteSource &source, qint64 step = 1 << 20) {
    QByteArray all;
    for (;;) {
        const QByteArray piece = source.read(step);
        if (piece.isEmpty()) return all;
        all.append(piece);
    }
}

// Passes a source's bytes on and records every read's requested count.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(std::shared_ptr<ByteSource> inner) : m_inner(std::move(inner)) {}
    QByteArray read(qint64 maxBytes) override {
        requests.push_back(maxBytes);
        QByteArray piece = m_inner->read(maxBytes);
        bytesRead += piece.size();
        return piece;
    }
    std::vector<qint64> requests;
    qint64 bytesRead = 0;

private:
    std::shared_ptr<ByteSource> m_inner;
};

// Hands out at most one byte (or step bytes) per read, whatever was asked.
class TrickleSource final : public ByteSource {
public:
    TrickleSource(QByteArray data, qint64 step) : m_data(std::move(data)), m_step(step) {}
    QByteArray read(qint64 maxBytes) override {
        const qint64 n = std::min({maxBytes, m_step, qint64(m_data.size()) - m_pos});
        if (n <= 0) return {};
        const QByteArray piece = m_data.mid(m_pos, n);
        m_pos += n;
        return piece;
    }

private:
    QByteArray m_data;
    qint64 m_step;
    qint64 m_pos = 0;
};

// Memory enough for any cost: the tests of other rules do not depend on the machine's.
inline KeyDerivationEnvironment plentyOfMemory() {
    KeyDerivationEnvironment environment;
    environment.availableMemory = [] { return std::optional<quint64>(quint64(1) << 40); };
    return environment;
}

// A small cost keeps the tests quick; the rules are the same at every cost.
inline constexpr Argon2Cost quickCost{64, 1, 1};

}  // namespace pellix::backup::test
