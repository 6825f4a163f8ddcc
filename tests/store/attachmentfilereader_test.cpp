#include "store/chatattachment.h"
#include "support/testsupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pellix::store;
using Kind = AttachmentFileReader::Outcome::Kind;

namespace {

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

}  // namespace

TEST(AttachmentFileReaderTest, SizeLimitAndFileKinds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray ten("0123456789");
    QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(writeFile(dir, QStringLiteral("target"), ten), link));

    struct Case {
        const char *name;
        QString path;
        qint64 maxBytes;
        Kind kind;
        QByteArray bytes;
    };
    const std::vector<Case> cases{
        {"exactly the limit", writeFile(dir, QStringLiteral("ten"), ten), 10, Kind::data, ten},
        {"one byte over", writeFile(dir, QStringLiteral("eleven"), ten + "x"), 10, Kind::oversized, {}},
        {"empty file, zero limit", writeFile(dir, QStringLiteral("empty"), {}), 0, Kind::data, {}},
        {"zero limit, one byte", writeFile(dir, QStringLiteral("one"), "x"), 0, Kind::oversized, {}},
        {"large file", writeFile(dir, QStringLiteral("large"), QByteArray(200'000, 'q')), 200'000, Kind::data,
         QByteArray(200'000, 'q')},
        {"missing", dir.filePath(QStringLiteral("nope")), 10, Kind::unreadable, {}},
        {"folder", dir.path(), 1 << 20, Kind::unreadable, {}},
        {"fifo without writer", fifo, 10, Kind::unreadable, {}},
        {"endless device", QStringLiteral("/dev/zero"), 10, Kind::unreadable, {}},
        {"symlink to a file", link, 10, Kind::data, ten},
    };
    for (const auto &c : cases) {
        auto got = AttachmentFileReader::readSync(c.path, c.maxBytes);
        EXPECT_EQ(got.kind, c.kind) << c.name;
        EXPECT_EQ(got.bytes, c.bytes) << c.name;
    }
    EXPECT_EQ(AttachmentFileReader::Outcome::data("a"), AttachmentFileReader::Outcome::data("a"));
    EXPECT_FALSE(AttachmentFileReader::Outcome::data("a") == AttachmentFileReader::Outcome::data("b"));
}

TEST(AttachmentFileReaderTest, AsyncReadGivesTheSameOutcome) {
    QTemporaryDir dir;
    QString path = writeFile(dir, QStringLiteral("f"), "hello");
    auto outcome = pellix::test::await(AttachmentFileReader::read(path, 5));
    EXPECT_EQ(outcome, AttachmentFileReader::Outcome::data("hello"));
    auto over = pellix::test::await(AttachmentFileReader::read(path, 4));
    EXPECT_EQ(over.kind, Kind::oversized);
}
