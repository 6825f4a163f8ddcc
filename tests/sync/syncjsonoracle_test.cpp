#include "text/syncjson.h"

#include "oracle.h"

#include <gtest/gtest.h>

using pellix::text::SyncJSON;

// 100,000 random values (non-ASCII keys, control characters, doubles of every magnitude,
// subnormals, +-0.0) read from a loose text and written byte for byte as Python writes them;
// writing is a fixpoint of reading.
TEST(SyncJSONOracle, CanonicalBytesMatchPythonForRandomValues) {
    const QByteArray out =
        runOracle({QStringLiteral(PELLIX_SYNC_ORACLES "/syncjson_random.py"), QStringLiteral("20261228"), QStringLiteral("100000")});
    const QList<QByteArray> lines = out.split('\n');
    ASSERT_GE(lines.size(), 100'000);
    int checked = 0;
    for (const QByteArray &line : lines) {
        if (line.isEmpty()) continue;
        const qsizetype space = line.indexOf(' ');
        const QByteArray loose = QByteArray::fromBase64(line.left(space));
        const QByteArray want = QByteArray::fromBase64(line.mid(space + 1));
        const auto v = SyncJSON::parse(loose);
        ASSERT_TRUE(v) << loose.toStdString() << " at " << v.error().offset;
        ASSERT_EQ(v->canonicalBytes(), want) << loose.toStdString();
        const auto again = SyncJSON::parse(want);
        ASSERT_TRUE(again);
        ASSERT_EQ(again->canonicalBytes(), want);
        ++checked;
    }
    EXPECT_EQ(checked, 100'000);
}
