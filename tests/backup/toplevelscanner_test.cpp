#include "backuptestsupport.h"

#include "backup/jsonobjectwriter.h"
#include "backup/toplevelscanner.h"
#include "text/json.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::backup;
using namespace pellix::backup::test;
using Kind = TopLevelJSONScanner::Event::Kind;

namespace {

// One event as text: "m a 1", "[ t", "e t {..}", "] t".
std::string show(const TopLevelJSONScanner::Event &e) {
    switch (e.kind) {
    case Kind::member: return "m " + e.key.toStdString() + " " + e.raw.toStdString();
    case Kind::arrayStart: return "[ " + e.key.toStdString();
    case Kind::element: return "e " + e.key.toStdString() + " " + e.raw.toStdString();
    case Kind::arrayEnd: return "] " + e.key.toStdString();
    }
    return {};
}

struct Outcome {
    std::vector<std::string> events;
    std::optional<BackupError> error;
};

enum class SourceKind { memory, file, trickle };

struct ScanOptions {
    bool allowRootArray = false;
    TopLevelJSONScanner::ElementLimit elementLimit;
    TopLevelJSONScanner::Wanted wanted;
    qint64 maxRecordBytes = 1 << 20;
};

Outcome scan(const QByteArray &document, SourceKind kind, const ScanOptions &options = {}) {
    static QTemporaryDir dir;
    static int serial = 0;
    std::shared_ptr<ByteSource> source;
    switch (kind) {
    case SourceKind::memory: source = std::make_shared<DataByteSource>(document); break;
    case SourceKind::trickle: source = std::make_shared<TrickleSource>(document, 1); break;
    case SourceKind::file: {
        const QString path = dir.filePath(QStringLiteral("doc-%1.json").arg(++serial));
        writeFile(path, document);
        source = std::make_shared<FileByteSource>(path);
        break;
    }
    }
    TopLevelJSONScanner scanner(source, options.maxRecordBytes, options.allowRootArray, options.elementLimit,
                                options.wanted);
    Outcome out;
    out.error = errorOf([&] {
        for (int guard = 0; guard < 1000; ++guard) {
            const auto event = scanner.next();
            if (!event) {
                out.events.push_back("end");
                // Every later call is the end too.
                if (scanner.next()) out.events.push_back("event after the end");
                return;
            }
            out.events.push_back(show(*event));
        }
    });
    return out;
}

class ScannerOverSources : public ::testing::TestWithParam<SourceKind> {};

std::string sourceName(const ::testing::TestParamInfo<SourceKind> &info) {
    switch (info.param) {
    case SourceKind::memory: return "memory";
    case SourceKind::file: return "file";
    case SourceKind::trickle: return "oneBytePerRead";
    }
    return "unknown";
}

}  // namespace

TEST_P(ScannerOverSources, EdgeCases) {
    struct Row {
        const char *name;
        QByteArray document;
        std::vector<std::string> events;
        std::optional<BackupError> error;
        ScanOptions options = {};
    };
    const auto notWanted = [](const QString &key) { return key != QLatin1String("t"); };
    const auto limit7 = [](const QString &) { return qint64(7); };
    const Row rows[] = {
        {"empty object", "{}", {"end"}, std::nullopt},
        {"members and an array",
         R"({"a":1,"t":[{"x":1},{"y":2}],"b":"s"})",
         {"m a 1", "[ t", R"(e t {"x":1})", R"(e t {"y":2})", "] t", R"(m b "s")", "end"},
         std::nullopt},
        {"unwanted elements", R"({"a":1,"t":[{"x":1},{"y":2}],"b":"s"})", {"m a 1", "[ t", "] t", R"(m b "s")", "end"},
         std::nullopt, {.wanted = notWanted}},
        {"element at the limit", R"({"t":[{"x":1}]})", {"[ t", R"(e t {"x":1})", "] t", "end"}, std::nullopt,
         {.elementLimit = limit7}},
        {"element over the limit", R"({"t":[{"xy":1}]})", {"[ t"}, BackupError::tooLarge(), {.elementLimit = limit7}},
        {"byte-order mark before the root", "\xEF\xBB\xBF{\"a\":1}", {"m a 1", "end"}, std::nullopt},
        {"byte-order mark inside", "{\xEF\xBB\xBF\"a\":1}", {}, BackupError::malformed(QStringLiteral("expected a member name"))},
        {"root array refused", "[1,2]", {}, BackupError::notABackup()},
        {"root array allowed", "[1,2]", {"[ ", "e  1", "e  2", "] ", "end"}, std::nullopt, {.allowRootArray = true}},
        {"empty input", "", {}, BackupError::notABackup()},
        {"only white space", " \n\t\r ", {}, BackupError::notABackup()},
        {"plain text", "hello", {}, BackupError::notABackup()},
        {"ends after a colon", R"({"a":)", {}, BackupError::truncated()},
        {"ends inside a string", R"({"a":"x)", {}, BackupError::truncated()},
        {"ends after a number", R"({"a":12)", {"m a 12"}, BackupError::truncated()},
        {"ends inside an array", R"({"t":[{"x":1})", {"[ t", R"(e t {"x":1})"}, BackupError::truncated()},
        {"ends inside a container", R"({"a":{"b":[1,2)", {}, BackupError::truncated()},
        {"brackets and escapes in strings", R"({"a":"a\"}b","c":["]",{"d":"}\\"}]})",
         {R"(m a "a\"}b")", "[ c", R"(e c "]")", R"(e c {"d":"}\\"})", "] c", "end"}, std::nullopt},
        {"unexpected character", R"({"a":,})", {}, BackupError::malformed(QStringLiteral("an unexpected character"))},
        {"missing colon", R"({"a" 1})", {}, BackupError::malformed(QStringLiteral("expected a colon"))},
        {"name not quoted", R"({1:2})", {}, BackupError::malformed(QStringLiteral("expected a member name"))},
        {"escaped name", R"({"\u0061b":true})", {"m ab true", "end"}, std::nullopt},
        {"name that is no string", R"({"a\x":1})", {}, BackupError::malformed(QStringLiteral("a member name is not a string"))},
        {"separators not enforced", R"({"a":1 "b":2, "t":[1,]})", {"m a 1", "m b 2", "[ t", "e t 1", "] t", "end"}, std::nullopt},
        {"white space around values", "{ \"a\" :\n [ 1 , { } ] , \"b\" : null }",
         {"[ a", "e a 1", "e a { }", "] a", "m b null", "end"}, std::nullopt},
        {"trailing bytes ignored", R"({"a":1} garbage)", {"m a 1", "end"}, std::nullopt},
        {"member over the record limit", R"({"a":"0123456789"})", {}, BackupError::tooLarge(), {.maxRecordBytes = 11}},
        {"member at the record limit", R"({"a":"012345678"})", {R"(m a "012345678")", "end"}, std::nullopt,
         {.maxRecordBytes = 11}},
        {"unwanted member skipped without limit", R"({"big":"0123456789","a":1})", {"m a 1", "end"}, std::nullopt,
         {.wanted = [](const QString &k) { return k == QLatin1String("a"); }, .maxRecordBytes = 11}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome out = scan(row.document, GetParam(), row.options);
        EXPECT_EQ(out.events, row.events);
        EXPECT_EQ(out.error, row.error) << describe(out.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ScannerOverSources,
                         ::testing::Values(SourceKind::memory, SourceKind::file, SourceKind::trickle),
                         sourceName);

TEST(TopLevelJSONScannerTest, AValueSplitAcrossChunksIsWholeAndItsLimitIsItsTotal) {
    // 600,000 bytes of string in one element: three reads of 262,144 bytes.
    const QByteArray text(600000, 'x');
    const QByteArray element = "\"" + text + "\"";
    const QByteArray document = "{\"t\":[" + element + ",{\"a\":\"" + text + "\\\"]}\"}]}";
    for (const qint64 limit : {qint64(element.size()), qint64(element.size() - 1)}) {
        auto source = std::make_shared<CountingSource>(std::make_shared<DataByteSource>(document));
        TopLevelJSONScanner scanner(source, 1 << 30, false, [&](const QString &) { return limit; });
        ASSERT_EQ(scanner.next()->kind, Kind::arrayStart);
        if (limit < element.size()) {
            EXPECT_BACKUP_ERROR(scanner.next(), BackupError::tooLarge());
            continue;
        }
        const auto first = scanner.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->raw, element);
        EXPECT_BACKUP_ERROR(scanner.next(), BackupError::tooLarge());  // the second is longer
        for (const qint64 asked : source->requests) EXPECT_EQ(asked, TopLevelJSONScanner::chunkBytes);
    }
    // Without a limit in the way, an escaped quote at a chunk edge keeps the string open.
    TopLevelJSONScanner scanner(std::make_shared<DataByteSource>(document), 1 << 30);
    scanner.next();
    scanner.next();
    const auto second = scanner.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->raw, "{\"a\":\"" + text + "\\\"]}\"}");
    EXPECT_EQ(scanner.next()->kind, Kind::arrayEnd);
    EXPECT_FALSE(scanner.next());
}

// Runs of backslashes, quotes and brackets at every place of the sixty-four-byte blocks the
// scan looks at together, over sources that cut the text anywhere: each element comes back
// whole, and one that lies in a chunk of memory is handed out where it lies.
TEST(TopLevelJSONScannerTest, EscapesAndBracketsAtEveryBlockOffsetKeepTheirElements) {
    std::vector<QByteArray> elements;
    for (int pad = 0; pad < 70; ++pad)
        for (int run = 0; run <= 5; ++run) {
            const QByteArray backslashes(run, '\\');
            // An even run leaves the quote after it closing the string; an odd run escapes it.
            const QByteArray close = run % 2 ? QByteArray("\"]}\"") : QByteArray("\"");
            elements.push_back("{\"k\":\"" + QByteArray(pad, 'x') + backslashes + close + ",\"n\":[[" +
                               QByteArray(pad % 7, ' ') + "{\"\\\\\":\"]\"}]],\"e\":\"" + QByteArray(2 * run, '\\') + "\"}");
        }
    QByteArray document = "{\"t\":[";
    for (size_t i = 0; i < elements.size(); ++i) document += (i ? "," : "") + elements[i];
    document += "],\"z\":1}";
    for (const qint64 step : {qint64(0), qint64(1), qint64(37), qint64(100)}) {
        SCOPED_TRACE(step);
        std::shared_ptr<ByteSource> source;
        if (step == 0) source = std::make_shared<DataByteSource>(document);
        else source = std::make_shared<TrickleSource>(document, step);
        TopLevelJSONScanner scanner(source, 1 << 20);
        ASSERT_EQ(scanner.next()->kind, Kind::arrayStart);
        for (const QByteArray &element : elements) {
            const auto event = scanner.next();
            ASSERT_TRUE(event);
            ASSERT_EQ(event->kind, Kind::element);
            ASSERT_EQ(event->raw, element);
            ASSERT_TRUE(pellix::text::readJson(std::string_view(event->raw.constData(), std::size_t(event->raw.size()))));
            if (step == 0) {
                EXPECT_GE(event->raw.constData(), document.constData());
                EXPECT_LT(event->raw.constData(), document.constData() + document.size());
            }
        }
        EXPECT_EQ(scanner.next()->kind, Kind::arrayEnd);
        EXPECT_EQ(show(*scanner.next()), "m z 1");
        EXPECT_FALSE(scanner.next());
    }
}

// The scanner counts depth but never parses; a consumer's parse of a deeply nested element is
// bounded by text::readJson, so such a row is unreadable, not a stack overflow.
TEST(TopLevelJSONScannerTest, DeepNestingIsCapturedAndLeftToTheBoundedParse) {
    constexpr int depth = 1000000;
    const QByteArray element = QByteArray(depth, '[') + QByteArray(depth, ']');
    TopLevelJSONScanner scanner(std::make_shared<DataByteSource>("{\"threads\":[" + element + "]}"), 1 << 30);
    scanner.next();
    const auto row = scanner.next();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->raw.size(), element.size());
    pellix::text::JsonReadLimits limits;
    limits.maxBytes = std::size_t(BackupFormat::maxElementBytes(QStringLiteral("threads")));
    std::string why;
    EXPECT_FALSE(pellix::text::readJson(std::string_view(row->raw.constData(), std::size_t(row->raw.size())), &why, limits));
}

TEST(JSONObjectWriterTest, GoldenBytesAndTheirCount) {
    auto sink = std::make_shared<DataByteSink>();
    JSONObjectWriter writer(sink);
    writer.writeMember(QStringLiteral("v"), 8);
    writer.beginArray(QStringLiteral("t"));
    EXPECT_TRUE(writer.inArray());
    writer.appendElement(pellix::text::Json{{"b", 1}, {"a", 2}});
    writer.appendElement(pellix::text::Json::object());
    writer.endArray();
    EXPECT_FALSE(writer.inArray());
    writer.endObject();
    EXPECT_EQ(sink->data(), QByteArray(R"({"v":8,"t":[{"a":2,"b":1},{}]})"));
    EXPECT_EQ(writer.bytesWritten(), 30);
}

TEST(JSONObjectWriterTest, SlashesStayAndQuotesAreEscaped) {
    auto sink = std::make_shared<DataByteSink>();
    JSONObjectWriter writer(sink);
    writer.writeMember(QStringLiteral("a/b \"q\""), "https://x/y \"z\" caf\xC3\xA9");
    writer.beginArray(QStringLiteral("rows"));
    writer.appendElement(pellix::text::Json{{"z", pellix::text::Json{{"y/", 1}, {"x", true}}}, {"n", 1.5}});
    writer.endArray();
    writer.endObject();
    EXPECT_EQ(sink->data(), QByteArray("{\"a/b \\\"q\\\"\":\"https://x/y \\\"z\\\" caf\xC3\xA9\","
                                       "\"rows\":[{\"n\":1.5,\"z\":{\"x\":true,\"y/\":1}}]}"));
    EXPECT_EQ(writer.bytesWritten(), sink->data().size());
    // The scanner reads back what the writer wrote.
    TopLevelJSONScanner scanner(std::make_shared<DataByteSource>(sink->data()), 1 << 20);
    const auto member = scanner.next();
    ASSERT_TRUE(member);
    EXPECT_EQ(member->key, QStringLiteral("a/b \"q\""));
}

// A sink that fails: the writer passes the failure on and its flags do not move.
TEST(JSONObjectWriterTest, ASinkFailurePassesThroughAndLeavesTheFlags) {
    class FailingSink final : public ByteSink {
    public:
        void write(const QByteArray &bytes) override {
            if (fail) throw BackupError::writeFailed(QStringLiteral("the disk may be full"));
            data.append(bytes);
        }
        void finish() override {}
        bool fail = false;
        QByteArray data;
    };
    auto sink = std::make_shared<FailingSink>();
    JSONObjectWriter writer(sink);
    writer.writeMember(QStringLiteral("a"), 1);
    writer.beginArray(QStringLiteral("t"));
    sink->fail = true;
    EXPECT_BACKUP_ERROR(writer.appendElement(pellix::text::Json{{"x", 1}}),
                        BackupError::writeFailed(QStringLiteral("the disk may be full")));
    sink->fail = false;
    writer.appendElement(pellix::text::Json{{"y", 2}});
    EXPECT_EQ(sink->data, QByteArray(R"({"a":1,"t":[{"y":2})"));
}
