/*
 * Runs the built-in file, calculator, timer and image tools, some directly and some through a
 * ToolRegistry, and compares the JSON they answer with. Registry calls take the tool's name and
 * its arguments as text, and await() runs the event loop until the result is there. Notifications
 * and image generation are replaced by fakes that record each request, so defaults and limits can
 * be read from what the tool passed on. Each test works in a temporary folder or on values alone.
 * Refusals count as results here: they come back as JSON texts and not as exceptions.
 */
#include "platform/defaults.h"
#include "support/fifofeeder.h"
#include "support/testsupport.h"
#include "tooltestsupport.h"
#include "text/json.h"
#include "tools/builtincalculatortools.h"
#include "tools/builtinfiletools.h"
#include "tools/builtintimertool.h"
#include "tools/builtintools.h"
#include "tools/toolregistry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::tools;
using pellix::text::Json;
using pellix::test::await;
using pellix::tools::test::parsed;
using pellix::tools::test::put;

namespace {

// Sets up two sibling folders: AIFiles, which the tools may use, and outside, whose secret no path
// or link may reach.
class FileToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        QDir(root.path()).mkpath("AIFiles/sub");
        QDir(root.path()).mkpath("outside");
        put(root.filePath("outside/secret.txt"), "top secret");
        folder = root.filePath("AIFiles");
    }
    QTemporaryDir root;
    QString folder;
};

}  // namespace

TEST_F(FileToolsTest, ContainmentTable) {
    BuiltInFileTools files(folder);
    // Four links inside the tool folder: to a folder outside, to a file outside, to a folder
    // inside, and to a target that does not exist. link() takes the target first and the link's
    // name second.
    QFile::link(root.filePath("outside"), folder + "/escape");
    QFile::link(root.filePath("outside/secret.txt"), folder + "/secret-link.txt");
    QFile::link(folder + "/sub", folder + "/inner");
    QFile::link(root.filePath("outside/missing.txt"), folder + "/dangling.txt");
    // The temporary folder can itself lie behind a link, so the expected paths start from the
    // canonical one.
    const QString base = QFileInfo(folder).canonicalFilePath();
    struct Case {
        const char *name;
        std::optional<QString> resolved;
    };
    // Paths are judged by where they end. "sub/../notes.txt" goes down and up again and stays
    // inside; "sub/../../outside/secret.txt" goes up once more than it went down and is refused.
    const std::vector<Case> cases = {
        {"notes.txt", base + "/notes.txt"},
        {"/notes.txt", base + "/notes.txt"},        // a leading "/" stays below the folder
        {"sub/../notes.txt", base + "/notes.txt"},
        {".", base},
        {"", base},
        {"../outside/secret.txt", std::nullopt},
        {"sub/../../outside/secret.txt", std::nullopt},
        {"escape/secret.txt", std::nullopt},         // a link to a folder outside
        {"escape/new.txt", std::nullopt},            // not even for a file that does not exist yet
        {"secret-link.txt", std::nullopt},           // a link to a file outside
        {"dangling.txt", std::nullopt},              // a link whose target cannot be checked
        {"inner/a.txt", base + "/sub/a.txt"},        // a link that stays inside is fine
    };
    for (const auto &c : cases) EXPECT_EQ(files.resolveAIFileURL(c.name), c.resolved) << c.name;

    // Reading and writing give the same refusal. The file is then opened directly, since an error
    // text alone would not prove that nothing was written.
    EXPECT_EQ(files.readFile("escape/secret.txt"), "{\"error\": \"Invalid file name\"}");
    EXPECT_EQ(files.writeFile("escape/secret.txt", "overwritten"), "{\"error\": \"Invalid file name\"}");
    QFile secret(root.filePath("outside/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), "top secret");
}

TEST_F(FileToolsTest, ReadWriteListAndCaps) {
    BuiltInFileTools files(folder);
    // "/a/../note.txt" ends up as note.txt in the folder, although no folder "a" exists. The
    // answer repeats the name as it was given, not as it was resolved.
    EXPECT_EQ(parsed(files.writeFile("/a/../note.txt", "héllo/x")), Json({{"status", "written"}, {"fileName", "/a/../note.txt"}}));
    const QString read = files.readFile("note.txt");
    EXPECT_TRUE(read.contains("\\/")) << read.toStdString();  // slashes escaped like the platform writer
    EXPECT_EQ(parsed(read), Json({{"fileName", "note.txt"}, {"content", "héllo/x"}}));

    // Writing does not create missing folders, and the tool folder itself, ".", is no file to
    // write to.
    EXPECT_TRUE(parsed(files.writeFile("new/x.txt", "x"))["error"].get<std::string>().starts_with("Failed to write file: "));
    EXPECT_TRUE(parsed(files.writeFile(".", "x"))["error"].get<std::string>().starts_with("Failed to write file: "));
    EXPECT_EQ(parsed(files.readFile("."))["error"], "File not found or not readable as text: .");

    // The bytes FF FE cannot occur in UTF-8, so the file is refused as text instead of being read
    // with replacement characters.
    put(folder + "/bad.txt", QByteArray("\xff\xfe", 2));
    EXPECT_EQ(parsed(files.readFile("bad.txt"))["error"], "File not found or not readable as text: bad.txt");
    // One byte over the limit, the smallest size that must be refused.
    put(folder + "/big.txt", QByteArray(BuiltInFileTools::maxReadBytes + 1, 'a'));
    EXPECT_TRUE(parsed(files.readFile("big.txt"))["error"].get<std::string>().starts_with("File is too large to read: big.txt"));

    const Json listing = parsed(files.listDirectory());
    std::map<std::string, qint64> sizes;
    for (const Json &e : listing["files"]) sizes[e["name"]] = e["sizeBytes"];
    // Sizes count bytes, not characters: "héllo/x" has 7 characters, but é takes two bytes.
    // Folders are listed with size 0.
    EXPECT_EQ(sizes["note.txt"], 8);
    EXPECT_EQ(sizes["sub"], 0);

    QTemporaryDir empty;
    // "fresh" does not exist yet, and listing it gives an empty list instead of an error.
    EXPECT_EQ(BuiltInFileTools(empty.filePath("fresh")).listDirectory(), "{\"files\":[]}");
    EXPECT_TRUE(QFileInfo(empty.filePath("fresh")).isDir());  // made on first use
}

TEST_F(FileToolsTest, OnlyRegularFilesAreReadOrReplaced) {
    BuiltInFileTools files(folder);
    // A writer stands ready: a reader that opened the FIFO would get text instead of freezing.
    pellix::test::FifoFeeder feeder(folder + "/pipe.txt", "from a pipe");
    ASSERT_TRUE(feeder.made());
    EXPECT_EQ(parsed(files.readFile("pipe.txt"))["error"], "File not found or not readable as text: pipe.txt");
    EXPECT_EQ(parsed(files.writeFile("pipe.txt", "x"))["error"], "Failed to write file: the name is not a regular file");
    EXPECT_EQ(QFileInfo(folder + "/pipe.txt").isFile(), false);  // left as it was

    // The same through the registry, whose file tools run off the event loop's thread.
    ToolRegistry registry(nullptr);
    // The null pointer is the notification scheduler, which the file tools do not need.
    BuiltInTools::install(registry, {files, nullptr});
    put(folder + "/note.txt", "hello");
    // The regular file comes first: it shows that the route through the registry works, so the
    // refusal that follows is about the pipe.
    EXPECT_EQ(parsed(await(registry.executeToolCall("mcp_read_file", "{\"fileName\": \"note.txt\"}", {})).result),
              Json({{"fileName", "note.txt"}, {"content", "hello"}}));
    EXPECT_EQ(parsed(await(registry.executeToolCall("mcp_read_file", "{\"fileName\": \"pipe.txt\"}", {})).result)["error"],
              "File not found or not readable as text: pipe.txt");
}

TEST(CalculatorTools, ResultsAndConversions) {
    using namespace BuiltInCalculatorTools;
    // Multiplication binds first, 2 + 12, and a whole result is written without a decimal point.
    EXPECT_EQ(parsed(calculate("2+3*4"))["result"], "14");
    EXPECT_EQ(parsed(calculate("10/4"))["result"], "2.5");
    // Skips the evaluation and checks only how a very large value is written.
    EXPECT_EQ(parsed(calculatorResult("1e20", 1e20))["result"], "1e+20");
    EXPECT_TRUE(parsed(calculate("2+"))["error"].get<std::string>().starts_with("Could not evaluate expression: "));

    // 100 × 9 / 5 + 32 = 212. The input always shows a decimal here, "100.0", while the output
    // drops it.
    const Json c = parsed(convertUnits(100, "C", "F", "Temperature"));
    EXPECT_EQ(c, Json({{"input", "100.0 °C"}, {"output", "212 °F"}, {"category", "Temperature"}}));
    // Results are cut to four significant digits: 1.609344 becomes 1.609, and 2.20462 becomes
    // 2.205. "distance" works as a second name for "length", and "lbs" and "cups" are answered as
    // "lb" and "cup".
    EXPECT_EQ(parsed(convertUnits(1, "mile", "km", "distance"))["output"], "1.609 km");
    EXPECT_EQ(parsed(convertUnits(1, "kg", "lbs", "weight"))["output"], "2.205 lb");
    EXPECT_EQ(parsed(convertUnits(1, "gallon", "cups", "volume"))["output"], "16 cup");
    // A unit is looked up within its category, so a known weight unit is still unknown as a
    // length.
    EXPECT_EQ(parsed(convertUnits(1, "kg", "m", "length"))["error"], "Unknown unit 'kg' or 'm' in category 'length'");
    // Unit names are not trimmed; " m" with its leading space is not "m".
    EXPECT_EQ(parsed(convertUnits(1, " m", "km", "length"))["error"], "Unknown unit ' m' or 'km' in category 'length'");
    EXPECT_TRUE(parsed(convertUnits(1, "s", "min", "time"))["error"].get<std::string>().starts_with("Unsupported category: time."));
}

TEST(ToolRegistryRouting, BuiltInsArgumentsAndUnknownNames) {
    QTemporaryDir root;
    ToolRegistry registry(nullptr);
    BuiltInTools::install(registry, {BuiltInFileTools(root.filePath("AIFiles")), nullptr});
    // Drops everything but the result text, and blocks until the call is done.
    auto call = [&](const char *name, const char *arguments) {
        return await(registry.executeToolCall(name, arguments, {})).result;
    };
    struct Case {
        const char *name;
        const char *arguments;
        const char *expected;  // a prefix of the result
    };
    // The first rows separate three kinds of input: an empty text fails to parse, "{}" is valid
    // without values, and "[]" parses but is no object. Types are strict as well: an expression of
    // 5 or a value of "1" counts as missing. The prefixes keep the exact spacing, as some errors
    // have a space after the colon and others do not.
    const std::vector<Case> table = {
        {"mcp_list_directory", "", "{\"error\":\"Tool execution failed: "},
        {"mcp_list_directory", "{}", "{\"files\":[]}"},
        {"mcp_list_directory", "[]", "{\"error\": \"Invalid arguments JSON\"}"},
        {"mcp_calculator", "{\"expression\": 5}", "{\"error\": \"Missing expression\"}"},
        {"mcp_calculator", "{\"expression\": \"1+1\"}", "{\"expression\":\"1+1\",\"result\":\"2\"}"},
        {"mcp_unit_converter", "{\"value\": \"1\", \"from\": \"m\", \"to\": \"km\", \"category\": \"length\"}",
         "{\"error\": \"Missing value, from, to, or category\"}"},
        {"mcp_read_file", "{}", "{\"error\": \"Missing fileName\"}"},
        {"mcp_write_file", "{\"fileName\": \"a\"}", "{\"error\": \"Missing fileName or content\"}"},
        {"mcp_execute_javascript", "{}", "{\"error\": \"Missing code parameter\"}"},
        {"mcp_summarize_text", "{}", "{\"error\": \"Missing text\"}"},
        {"mcp_extract_pdf_text", "{\"pdf_base64\": 1}", "{\"error\": \"Missing pdf_base64\"}"},
        // No on-device translation here: never offered, answered as on a system without it.
        {"mcp_translate", "{\"text\": \"hola\"}", "{\"error\": \"Missing text or targetLanguageCode\"}"},
        {"mcp_translate", "{\"text\": \"hola\", \"targetLanguageCode\": \"en\"}",
         "{\"error\": \"On-device translation is not available on this system.\"}"},
        {"mac_act", "{}", "{\"error\":\"Unknown tool name: mac_act\"}"},      // no computer use installed
        {"Other_tool", "{}", "{\"error\":\"Unknown tool name: Other_tool\"}"},
    };
    // The second call(), for the message, runs only when the check fails.
    for (const auto &c : table)
        EXPECT_TRUE(call(c.name, c.arguments).startsWith(c.expected)) << c.name << " " << c.arguments << " -> "
                                                                      << call(c.name, c.arguments).toStdString();
    // 3.0 is taken as the whole number 3, so a model that writes its numbers with a decimal point
    // still gets its three points.
    const Json summary = parsed(call("mcp_summarize_text", "{\"text\": \"abc\", \"max_points\": 3.0}"));
    EXPECT_EQ(summary["instruction"], "Summarize the following text into 3 concise bullet points");
    const Json js = parsed(call("mcp_execute_javascript", "{\"code\": \"6*7\"}"));
    // Looks for the value anywhere in the answer, so the test does not depend on the field that
    // holds it.
    EXPECT_NE(js.dump().find("42"), std::string::npos) << js.dump();

    QStringList offered;
    for (const auto &t : await(registry.getAvailableTools(nullptr, std::nullopt, true, {}))) offered << t.function.name;
    // The comparison covers the order as well. mcp_generate_image is absent because no generator
    // was installed.
    EXPECT_EQ(offered, QStringList({"mcp_calculator", "mcp_unit_converter", "mcp_timer_reminder", "mcp_describe_image",
                                    "mcp_summarize_text", "mcp_execute_javascript", "mcp_read_file", "mcp_write_file",
                                    "mcp_list_directory", "mcp_extract_pdf_text", "mcp_read_clipboard",
                                    "mcp_write_clipboard"}));
    // With the flag off, no built-in is offered.
    EXPECT_TRUE(await(registry.getAvailableTools(nullptr, std::nullopt, false, {})).empty());
}

namespace {
// Stands in for the desktop's notifications: it keeps each request for the test to read, and can
// refuse permission or report a failure.
class FakeNotifications final : public NotificationScheduler {
public:
    QCoro::Task<bool> ensureAuthorization() override { co_return bool(allowed); }
    QCoro::Task<std::optional<QString>> schedule(QString identifier, QString title, QString body, double seconds) override {
        scheduled.push_back({identifier, title, body, seconds});
        // An empty optional means success; a text is the error. The request is recorded before
        // either, so a failed one appears in scheduled too.
        co_return std::optional<QString>(failure);
    }
    struct Request {
        QString identifier, title, body;
        double seconds;
    };
    bool allowed = true;
    std::optional<QString> failure;
    std::vector<Request> scheduled;
};
}  // namespace

TEST(TimerTool, DefaultsDurationsAndRefusals) {
    auto notifications = std::make_shared<FakeNotifications>();
    QTemporaryDir root;
    ToolRegistry registry(nullptr);
    BuiltInTools::install(registry, {BuiltInFileTools(root.filePath("AIFiles")), notifications});
    auto call = [&](const char *arguments) {
        return parsed(await(registry.executeToolCall("mcp_timer_reminder", arguments, {})).result);
    };
    // Without arguments the timer runs 60 seconds and is called "Timer".
    EXPECT_EQ(call("{}"), Json({{"status", "Timer set"}, {"duration", "1m 0s"}, {"label", "Timer"}}));
    EXPECT_EQ(notifications->scheduled.back().title, "Pellix Timer");
    EXPECT_EQ(notifications->scheduled.back().body, "Timer");
    EXPECT_EQ(notifications->scheduled.back().seconds, 60);
    EXPECT_TRUE(notifications->scheduled.back().identifier.startsWith("pellix_timer_"));
    EXPECT_EQ(call("{\"seconds\": \"90\"}")["duration"], "1m 0s");  // a string is no number
    // An empty label differs from a missing one: here the notification says "Your timer is done!",
    // while the call without a label said "Timer".
    EXPECT_EQ(call("{\"seconds\": 90.0, \"label\": \"\"}")["duration"], "1m 30s");
    EXPECT_EQ(notifications->scheduled.back().body, "Your timer is done!");

    // duration is the text in the answer; interval is the number of seconds handed to the
    // scheduler.
    struct Case {
        qint64 seconds;
        const char *duration;
        double interval;
    };
    // The interval never drops below 1 second, but the text keeps what was asked: -5 answers "-5s"
    // and schedules 1. 150 splits into 2 × 60 + 30, and 86400 stays in minutes, 1440m, as there is
    // no unit for hours.
    for (const Case &c : std::vector<Case>{{0, "0s", 1}, {-5, "-5s", 1}, {1, "1s", 1}, {2, "2s", 2}, {150, "2m 30s", 150},
                                           {86400, "1440m 0s", 86400}}) {
        EXPECT_EQ(call(QStringLiteral("{\"seconds\": %1}").arg(c.seconds).toUtf8().constData())["duration"], c.duration);
        EXPECT_EQ(notifications->scheduled.back().seconds, c.interval) << c.seconds;
    }

    notifications->failure = "the service went away";
    // The scheduler's own error text is passed on as the tool's error.
    EXPECT_EQ(call("{}")["error"], "the service went away");
    notifications->allowed = false;
    // Permission is asked first, so a refusal adds nothing to scheduled. failure is still set
    // here, yet the answer is "Timer not set" and not that error.
    const size_t before = notifications->scheduled.size();
    const Json refused = call("{\"label\": \"tea\"}");
    EXPECT_EQ(refused["status"], "Timer not set");
    EXPECT_EQ(refused["label"], "tea");
    EXPECT_EQ(notifications->scheduled.size(), before);
}

namespace {
// Plays the image engine: records the prompt and size it was given, and switches between a
// downloaded model, the placeholder and a failure.
class FakeImageGenerator final : public ImageGenerating {
public:
    bool hasDownloadedModels() const override { return models; }
    QCoro::Task<Image> generate(QString prompt, int width, int height, std::stop_token) override {
        asked.push_back({prompt, width, height});
        // Thrown inside a coroutine, so the exception reaches the caller at its co_await and not
        // at the call itself.
        if (fail) throw std::runtime_error("the placeholder could not be drawn");
        // The second value marks a placeholder and is true while no model is downloaded. The
        // tool's "engine" field depends on it.
        co_return Image{QByteArray("\x89PNG-bytes", 10), !models};
    }
    struct Request {
        QString prompt;
        int width, height;
    };
    bool models = false, fail = false;
    std::vector<Request> asked;
};

// Asks the registry for a new offering each time, so a changed description shows up. A tool that
// is not offered gives an empty text.
QString descriptionOf(ToolRegistry &registry, const char *name) {
    for (const auto &t : await(registry.getAvailableTools(nullptr, std::nullopt, true, {})))
        if (t.function.name == QLatin1String(name)) return t.function.description.value_or(QString());
    return {};
}
}  // namespace

TEST(ImageGenerationTool, SizesEnginesAndTheImageOfItsOwnCall) {
    QTemporaryDir root;
    auto generator = std::make_shared<FakeImageGenerator>();
    ToolRegistry registry(nullptr);
    BuiltInTools::Options options{BuiltInFileTools(root.filePath("AIFiles")), nullptr};
    // Installing a generator is what makes mcp_generate_image part of the offering.
    options.imageGenerator = generator;
    BuiltInTools::install(registry, options);

    EXPECT_TRUE(descriptionOf(registry, "mcp_generate_image").startsWith("Generates a stylized (non-photorealistic)"));
    generator->models = true;  // the description follows the models on disk at each offering
    EXPECT_TRUE(descriptionOf(registry, "mcp_generate_image").startsWith("Generates an image on-device using a downloaded"));

    const auto made = await(registry.executeToolCall("mcp_generate_image", "{\"prompt\": \"a red fox\"}", {}));
    EXPECT_EQ(made.result, "{\"engine\":\"local_diffusion\",\"status\":\"generated\"}");
    ASSERT_TRUE(made.generatedImage.has_value());
    EXPECT_EQ(made.generatedImage->fileName, "generated_image.png");
    EXPECT_EQ(made.generatedImage->mimeType, "image/png");
    EXPECT_EQ(QByteArray::fromBase64(made.generatedImage->base64Data.toLatin1()), QByteArray("\x89PNG-bytes", 10));
    // 512 by 512 is the size when the call names none.
    EXPECT_EQ(generator->asked.back().width, 512);
    EXPECT_EQ(generator->asked.back().height, 512);

    generator->models = false;
    // Sizes are pulled into the range instead of being refused: a width of 10 becomes 64, and a
    // height of 5000 becomes 2048.
    const auto clamped = await(registry.executeToolCall("mcp_generate_image",
                                                        "{\"prompt\": \"x\", \"width\": 10, \"height\": 5000}", {}));
    EXPECT_EQ(parsed(clamped.result)["engine"], "placeholder");
    EXPECT_EQ(generator->asked.back().width, 64);
    EXPECT_EQ(generator->asked.back().height, 2048);
    // Every call makes an image with its own id, so two results can be told apart although both
    // files have the same name.
    EXPECT_NE(clamped.generatedImage->id, made.generatedImage->id);

    // The generator's exception turns into a JSON error, and the result carries no image.
    generator->fail = true;
    const auto failed = await(registry.executeToolCall("mcp_generate_image", "{\"prompt\": \"x\"}", {}));
    EXPECT_EQ(failed.result, "{\"error\":\"the placeholder could not be drawn\"}");
    EXPECT_FALSE(failed.generatedImage.has_value());
    // The generator is still set to fail, so this answer shows that the prompt is checked before
    // the generator is asked.
    EXPECT_EQ(await(registry.executeToolCall("mcp_generate_image", "{}", {})).result, "{\"error\": \"Missing prompt\"}");
}

// What a model is told, and what the Tools menu lists, is what this build offers and does.
TEST(ToolRegistryRouting, OfferedBuiltInsAreNamedAndDescribedAsTheyWorkHere) {
    QTemporaryDir root;
    ToolRegistry registry(nullptr);
    BuiltInTools::Options options{BuiltInFileTools(root.filePath("AIFiles")), nullptr};
    options.imageGenerator = std::make_shared<FakeImageGenerator>();
    BuiltInTools::install(registry, options);
    QStringList offered;
    // Matching is case sensitive and by whole words, so "machine" or a tool name such as "mac_act"
    // does not count as "Mac".
    const QRegularExpression otherSystem(QStringLiteral("\\b(Mac|macOS|iOS|Apple|Finder|Vision)\\b|com\\.apple|\u2318|\u2325"));
    for (const auto &t : await(registry.getAvailableTools(nullptr, std::nullopt, true, {}))) {
        offered << t.function.name;
        // The parameters are checked along with the description, because the model reads both. A
        // tool without parameters adds an empty text.
        const QString told = t.function.description.value_or(QString()) +
                             QString::fromStdString(t.function.parameters ? t.function.parameters->dump() : std::string());
        EXPECT_FALSE(otherSystem.match(told).hasMatch()) << told.toStdString();
    }
    // Both lists must agree in order as well as in content.
    EXPECT_EQ(registry.offeredBuiltIns(), offered);
    EXPECT_TRUE(offered.contains("mcp_generate_image"));
    EXPECT_FALSE(offered.contains("mcp_translate")) << "registered for its answer, never offered";
    EXPECT_TRUE(descriptionOf(registry, "mcp_describe_image").contains("text")) << "it reads text, nothing else";
}

TEST(ToolRegistryRouting, ComputerUseHookIsOfferedFirstAndGetsTheRawArguments) {
    QTemporaryDir root;
    ToolRegistry registry(nullptr);
    BuiltInTools::install(registry, {BuiltInFileTools(root.filePath("AIFiles")), nullptr});
    bool available = false;
    std::vector<std::pair<QString, QString>> calls;
    // Three hooks: whether computer use is available, which tools it offers, and how a call is
    // run. They capture locals by reference, so those must outlive the registry's use of them.
    registry.setComputerUse({[&] { return available; },
                             [] { return std::vector{ToolRegistry::definition("mac_observe_screen", "Observes.", {})}; },
                             [&](QString name, QString arguments, std::stop_token) -> QCoro::Task<QString> {
                                 calls.emplace_back(name, arguments);
                                 co_return QStringLiteral("{\"status\": \"done\"}");
                             }});
    // Front of a new offering; it relies on the list not being empty.
    auto first = [&] { return await(registry.getAvailableTools(nullptr, std::nullopt, true, {})).front().function.name; };
    EXPECT_EQ(first(), "mcp_calculator");  // not trusted: not offered
    // The hook is asked at each offering, so the change takes effect without installing anything
    // again.
    available = true;
    EXPECT_EQ(first(), "mac_observe_screen");
    // Turning tools off also hides the computer-use tools, even while they are available.
    EXPECT_TRUE(await(registry.getAvailableTools(nullptr, std::nullopt, false, {})).empty());

    EXPECT_EQ(await(registry.executeToolCall("mac_act", "{ \"elementId\": 3 }", {})).result, "{\"status\": \"done\"}");
    ASSERT_EQ(calls.size(), 1u);
    // The text arrives exactly as sent, inner spaces included, so it was not parsed and written
    // out again. mac_act reaches the hook although the hook's list names only mac_observe_screen.
    EXPECT_EQ(calls[0], std::make_pair(QString("mac_act"), QString("{ \"elementId\": 3 }")));
    // Arguments are read before routing, for these tools too.
    EXPECT_EQ(await(registry.executeToolCall("mac_act", "[1]", {})).result, "{\"error\": \"Invalid arguments JSON\"}");
    // Still one call: arguments that are not an object are answered by the registry, and the hook
    // never sees them.
    EXPECT_EQ(calls.size(), 1u);
}
