// The fuzz targets' bodies over their seeds (one a line, \n \r \xNN escaped), in the ordinary
// build, so the harnesses stay in step with the code they drive.
#include "includedaifuzz.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QByteArray unescape(const QByteArray &line) {
    QByteArray out;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        const char c = line[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 'x' && i + 2 < line.size()) {
            out += char(line.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

TEST(IncludedAIFuzzSeeds, TheTargetsRunEverySeed) {
    QFile file(QStringLiteral(PELLIX_INCLUDEDAI_SEEDS));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    int seeds = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().chopped(1);
        if (line.isEmpty()) continue;
        const QByteArray seed = unescape(line);
        const auto *bytes = reinterpret_cast<const uint8_t *>(seed.constData());
        pellix::includedai::fuzz::replyBytes(bytes, size_t(seed.size()));
        pellix::includedai::fuzz::usageAndFailure(bytes, size_t(seed.size()));
        pellix::includedai::fuzz::chunkReaders(bytes, size_t(seed.size()));
        ++seeds;
    }
    EXPECT_EQ(seeds, 14);
}

}  // namespace
