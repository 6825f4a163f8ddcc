// The catalogue, device and file checks, safety, the gate, the watchdog and the Apple client.
#include "localtestsupport.h"

#include "local/bytecountformat.h"
#include "local/fileintegrity.h"
#include "local/ggufcheck.h"
#include "local/localinferencegate.h"
#include "local/localmodelsafety.h"
#include "local/responsewatchdog.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>

using namespace pellix;
using namespace pellix::local;
using namespace pellix::local::test;
using Category = LocalModelEntry::ModelCategory;

namespace {

constexpr quint64 GiB = 1073741824ULL;

const LocalModelEntry &builtIn(const QString &id) {
    for (const auto &e : LocalModelCatalog::builtInModels())
        if (e.id == id) return e;
    ADD_FAILURE() << "no built-in " << id.toStdString();
    return LocalModelCatalog::builtInModels().front();
}

TEST(LocalCatalog, TheBuiltInList) {
    const auto &models = LocalModelCatalog::builtInModels();
    ASSERT_EQ(models.size(), 57u);
    QHash<QString, int> categories, quantisations, licences;
    QSet<QString> ids, files;
    for (const auto &e : models) {
        ++categories[LocalModelEntry::rawValue(e.category)];
        ++quantisations[e.quantization];
        ++licences[e.licence];
        ids.insert(e.id);
        files.insert(e.fileName);
        EXPECT_TRUE(e.hasValidLocation()) << e.id.toStdString();
        EXPECT_FALSE(e.isCustom);
    }
    EXPECT_EQ(ids.size(), 57);
    EXPECT_EQ(files.size(), 57);
    EXPECT_EQ(categories, (QHash<QString, int>{{"Lightweight", 10}, {"Balanced", 10}, {"Powerful", 30}, {"Coding", 7}}));
    EXPECT_EQ(quantisations,
              (QHash<QString, int>{{"Q4_K_M", 41}, {"UD-Q4_K_XL", 9}, {"Q3_K_M", 3}, {"UD-Q4_K_M", 3}, {"Q8_0", 1}}));
    EXPECT_EQ(licences.value(QStringLiteral("apache-2.0")), 36);
    EXPECT_EQ(licences.size(), 14);
    EXPECT_EQ(models.front().id, QStringLiteral("tinyllama-1.1b"));
    EXPECT_EQ(models.back().id, QStringLiteral("north-mini-code-1.0"));
    EXPECT_FALSE(ids.contains(QStringLiteral("qwen2.5-coder-3b")));  // retired
    const LocalModelEntry &r1 = builtIn(QStringLiteral("deepseek-r1-1.5b"));
    EXPECT_EQ(r1.sizeBytes, 1100000000);
    EXPECT_EQ(r1.fileName, QStringLiteral("DeepSeek-R1-Distill-Qwen-1.5B-Q4_K_M.gguf"));
    EXPECT_EQ(r1.licence, QStringLiteral("mit (DeepSeek); derived from Qwen2.5, apache-2.0"));
    EXPECT_EQ(builtIn(QStringLiteral("llama-3.3-70b")).sizeBytes, 42520398816);
    EXPECT_EQ(builtIn(QStringLiteral("lfm2.5-230m")).deviceCompatibility, QStringLiteral("All iPhones"));
}

TEST(LocalCatalog, DerivedValues) {
    struct Ram {
        const char *id;
        quint64 bytes;
    };
    for (const Ram &r : {Ram{"llama-3.3-70b", 50 * GiB}, Ram{"tinyllama-1.1b", 3 * GiB}, Ram{"llama-3.2-3b", 6 * GiB},
                         Ram{"starcoder2-3b", 4 * GiB}, Ram{"lfm2.5-230m", GiB}, Ram{"qwen2.5-coder-1.5b", 2 * GiB}})
        EXPECT_EQ(builtIn(QString::fromLatin1(r.id)).minRAMBytes(), r.bytes) << r.id;
    LocalModelEntry custom = testEntry(QStringLiteral("gemma-2-27b"), QStringLiteral("x.gguf"), Category::custom);
    custom.isCustom = true;
    EXPECT_EQ(custom.minRAMBytes(), 20 * GiB);  // the table applies to custom entries too
    custom.id = QStringLiteral("mine");
    EXPECT_EQ(custom.minRAMBytes(), 4 * GiB);
    EXPECT_FLOAT_EQ(builtIn(QStringLiteral("deepseek-r1-7b")).recommendedTemperature(), 0.6f);
    EXPECT_FLOAT_EQ(builtIn(QStringLiteral("starcoder2-3b")).recommendedTemperature(), 0.5f);
    EXPECT_FLOAT_EQ(builtIn(QStringLiteral("qwen3-4b")).recommendedTemperature(), 0.7f);
    EXPECT_EQ(builtIn(QStringLiteral("starcoder2-3b")).icon(), QStringLiteral("chevron.left.forwardslash.chevron.right"));
    EXPECT_EQ(builtIn(QStringLiteral("starcoder2-3b")).categoryColor(), QStringLiteral("#FF9500"));
    EXPECT_EQ(builtIn(QStringLiteral("tinyllama-1.1b")).formattedSize(), QStringLiteral("670 MB"));
    EXPECT_EQ(ByteCountFormat::memory(17179869184ULL), QStringLiteral("16 GB"));
}

TEST(LocalCatalog, ContextSizes) {
    LocalModelCatalog catalog(std::make_shared<platform::InMemoryDefaults>());
    const LocalModelEntry &llama = builtIn(QStringLiteral("llama-3.2-1b"));
    EXPECT_EQ(catalog.contextSize(builtIn(QStringLiteral("phi-3-medium"))), 4096);
    EXPECT_EQ(catalog.contextSize(llama), 8192);
    LocalModelEntry customPhi = builtIn(QStringLiteral("phi-3-medium"));
    customPhi.isCustom = true;
    EXPECT_EQ(catalog.contextSize(customPhi), 8192);
    catalog.setContextSize(16384, llama.id);
    EXPECT_EQ(catalog.contextSize(llama), 16384);
    catalog.resetContextSize(llama.id);
    EXPECT_EQ(catalog.contextSize(llama), 8192);
    catalog.resetContextSize(QStringLiteral("never-set"));
    catalog.setContextSize(0, llama.id);
    EXPECT_EQ(catalog.contextSize(llama), 0);  // shown as stored
    EXPECT_EQ(catalog.usableContextSize(llama), 512u);

    // The chat engine's view: the same entries, and the size the model really runs with.
    auto shared = std::make_shared<LocalModelCatalog>(catalog.defaults());
    ChatLocalModelCatalog chat(shared);
    EXPECT_EQ(chat.standardModels().size(), 57u);
    EXPECT_EQ(chat.standardModels()[1], (chat::LocalModelCatalog::Entry{llama.id, llama.name, false}));
    EXPECT_EQ(chat.contextSize({llama.id, llama.name, false}), 512);
    EXPECT_EQ(chat.contextSize({QStringLiteral("phi-3-medium"), QString(), false}), 4096);
}

TEST(LocalCatalog, CustomModelsInTheSettings) {
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    LocalModelCatalog catalog(defaults);
    EXPECT_TRUE(catalog.customModels().empty());
    EXPECT_EQ(catalog.allModels().size(), 57u);
    LocalModelEntry a = testEntry(QStringLiteral("a"), QStringLiteral("a.gguf"), Category::custom);
    a.isCustom = true;
    LocalModelEntry a2 = a;
    a2.name = QStringLiteral("second a");
    catalog.addCustomModel(a);
    catalog.addCustomModel(testEntry(QStringLiteral("b"), QStringLiteral("b.gguf")));
    catalog.addCustomModel(a2);  // same id: the first stays, in its place
    catalog.addCustomModel(builtIn(QStringLiteral("tinyllama-1.1b")));
    const auto custom = catalog.customModels();
    ASSERT_EQ(custom.size(), 3u);
    EXPECT_EQ(custom[0], a);
    EXPECT_EQ(catalog.allModels().size(), 60u);  // tinyllama twice
    EXPECT_EQ(catalog.find(QStringLiteral("TinyLlama 1.1B"))->isCustom, false);  // the standard entry wins
    catalog.removeCustomModel(QStringLiteral("b"));
    EXPECT_EQ(catalog.customModels().size(), 2u);

    // The JSON form: "sha256" only when present; null or missing reads as none; licence required.
    EXPECT_FALSE(a.toJson().contains("sha256"));
    nlohmann::json j = a.toJson();
    j["sha256"] = nullptr;
    EXPECT_EQ(LocalModelEntry::fromJson(j), a);
    j["extra"] = 1;
    EXPECT_EQ(LocalModelEntry::fromJson(j), a);
    j.erase("licence");
    EXPECT_FALSE(LocalModelEntry::fromJson(j));
    // One element with an unknown category spoils the stored list.
    nlohmann::json list = nlohmann::json::array({a.toJson(), a.toJson()});
    list[1]["category"] = "Huge";
    defaults->setValue(LocalModelCatalog::customModelsKey, QByteArray::fromStdString(list.dump()));
    EXPECT_TRUE(catalog.customModels().empty());
    defaults->setValue(LocalModelCatalog::customModelsKey, QByteArray("not json"));
    EXPECT_TRUE(catalog.customModels().empty());
}

TEST(LocalCatalog, DownloadAddressesAndRetiredFiles) {
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    LocalModelCatalog catalog(defaults);
    EXPECT_EQ(catalog.downloadURL(builtIn(QStringLiteral("llama-3.2-1b"))).toString(),
              QStringLiteral("https://huggingface.co/bartowski/Llama-3.2-1B-Instruct-GGUF/resolve/main/Llama-3.2-1B-Instruct-Q4_K_M.gguf"));
    defaults->setValue(LocalModelCatalog::hubAddressKey, QStringLiteral("https://mirror.example/hf/"));
    EXPECT_TRUE(catalog.downloadURL(builtIn(QStringLiteral("llama-3.2-1b")))
                    .toString()
                    .startsWith(QStringLiteral("https://mirror.example/hf/bartowski/")));

    QTemporaryDir dir;
    EXPECT_TRUE(LocalModelCatalog::removeRetiredModelFiles(dir.path()).isEmpty());
    QFile f(dir.filePath(QStringLiteral("Qwen2.5-Coder-3B-Instruct-Q4_K_M.gguf")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(LocalModelCatalog::removeRetiredModelFiles(dir.path()),
              QStringList{QStringLiteral("Qwen2.5-Coder-3B-Instruct-Q4_K_M.gguf")});
    EXPECT_FALSE(f.exists());
}

TEST(LocalDevice, CompatibilityGrades) {
    using Level = DeviceCompatibility::Level;
    const quint64 mac = 16 * GiB;
    EXPECT_EQ(DeviceCompatibility::level(9 * GiB, 1.25, mac), Level::compatible);
    EXPECT_EQ(DeviceCompatibility::level(13 * GiB, 1.25, mac), Level::tight);
    EXPECT_EQ(DeviceCompatibility::level(18 * GiB, 1.25, mac), Level::incompatible);
    EXPECT_EQ(DeviceCompatibility::level(0, 1.25, mac), Level::compatible);
    EXPECT_EQ(DeviceCompatibility::level(mac + 1, 1.25, mac), Level::incompatible);
    EXPECT_EQ(DeviceCompatibility::level(mac, 1.25, mac), Level::tight);
    EXPECT_EQ(DeviceCompatibility::level(mac, 1.0, mac), Level::compatible);
    EXPECT_EQ(DeviceCompatibility::level(mac * 4 / 5, 1.25, mac), Level::compatible);  // exactly the threshold
    EXPECT_EQ(DeviceCompatibility::label(Level::tight), QStringLiteral("May run, but tight on memory"));
    EXPECT_EQ(DeviceCompatibility::colorHex(Level::incompatible), QStringLiteral("#FF3B30"));
    const struct {
        Level level;
        const char *label, *systemImage, *colorHex;
    } looks[] = {
        {Level::compatible, "Compatible with this device", "checkmark.circle.fill", "#34C759"},
        {Level::tight, "May run, but tight on memory", "exclamationmark.triangle.fill", "#FF9500"},
        {Level::incompatible, "Not enough memory on this device", "xmark.circle.fill", "#FF3B30"},
    };
    for (const auto &look : looks) {
        SCOPED_TRACE(look.label);
        EXPECT_EQ(DeviceCompatibility::label(look.level), QString::fromLatin1(look.label));
        EXPECT_EQ(DeviceCompatibility::systemImage(look.level), QString::fromLatin1(look.systemImage));
        EXPECT_EQ(DeviceCompatibility::colorHex(look.level), QString::fromLatin1(look.colorHex));
    }
    EXPECT_GT(LinuxDeviceProbe().physicalRAMBytes(), 0u);
}

TEST(LocalDevice, LinuxProbeReadsMemoryCgroupAndThermalZones) {
    QTemporaryDir root;
    const auto write = [&](const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(root.filePath(path)).path());
        QFile f(root.filePath(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    const LinuxDeviceProbe probe(root.filePath(QStringLiteral("proc")), root.filePath(QStringLiteral("sys")));
    EXPECT_FALSE(probe.availableMemoryBytes());
    EXPECT_EQ(probe.thermalState(), ThermalState::nominal);  // no zones at all
    write(QStringLiteral("proc/meminfo"), "MemTotal:  16000000 kB\nMemAvailable:    8000000 kB\n");
    EXPECT_EQ(probe.availableMemoryBytes(), 8000000ULL * 1024);
    write(QStringLiteral("proc/self/cgroup"), "0::/app.slice/pellix\n");
    write(QStringLiteral("sys/fs/cgroup/app.slice/pellix/memory.max"), "max\n");
    EXPECT_EQ(probe.availableMemoryBytes(), 8000000ULL * 1024);
    write(QStringLiteral("sys/fs/cgroup/app.slice/pellix/memory.max"), "3000000000\n");
    write(QStringLiteral("sys/fs/cgroup/app.slice/pellix/memory.current"), "1000000000\n");
    EXPECT_EQ(probe.availableMemoryBytes(), 2000000000ULL);

    write(QStringLiteral("sys/class/thermal/thermal_zone0/temp"), "45000\n");
    write(QStringLiteral("sys/class/thermal/thermal_zone0/trip_point_0_type"), "passive\n");
    write(QStringLiteral("sys/class/thermal/thermal_zone0/trip_point_0_temp"), "40000\n");
    write(QStringLiteral("sys/class/thermal/thermal_zone0/trip_point_1_type"), "critical\n");
    write(QStringLiteral("sys/class/thermal/thermal_zone0/trip_point_1_temp"), "105000\n");
    EXPECT_EQ(probe.thermalState(), ThermalState::nominal);
    write(QStringLiteral("sys/class/thermal/thermal_zone0/temp"), "105000\n");
    EXPECT_EQ(probe.thermalState(), ThermalState::critical);
}

TEST(LocalSafety, Verdicts) {
    const quint64 file = 4 * GiB, margin = LocalModelSafety::memoryMargin;
    EXPECT_EQ(LocalModelSafety::evaluate(file, 1000 * GiB, ThermalState::critical).title, QStringLiteral("Device Too Hot"));
    EXPECT_FALSE(LocalModelSafety::evaluate(file, std::nullopt, ThermalState::critical).ok);
    EXPECT_TRUE(LocalModelSafety::evaluate(file, file + margin, ThermalState::serious).ok);
    EXPECT_TRUE(LocalModelSafety::evaluate(~0ULL, std::nullopt, ThermalState::fair).ok);
    const auto low = LocalModelSafety::evaluate(file, file + margin - 1, ThermalState::nominal);
    EXPECT_EQ(low.title, QStringLiteral("Not Enough Free Memory"));
    EXPECT_EQ(low.body, QStringLiteral("This model needs about **4 GB** but only **4.06 GB** is available to Pellix right "
                                       "now. Close other apps and try again, or pick a smaller model in **Settings → "
                                       "Local Models**."));
    EXPECT_FALSE(LocalModelSafety::evaluate(~0ULL - 5, ~0ULL - 1, ThermalState::nominal).ok);  // no wrap-around
}

TEST(LocalSafety, KVCacheFromTheHeader) {
    struct Case {
        const char *label;
        std::vector<std::pair<QByteArray, quint32>> numbers;
        quint64 context;
        quint64 bytes;
    };
    const std::vector<Case> cases = {
        {"explicit lengths", {{"block_count", 32}, {"attention.head_count", 32}, {"attention.head_count_kv", 8},
                              {"attention.key_length", 128}, {"attention.value_length", 128}}, 262144, 32 * GiB},
        {"lengths from the embedding", {{"block_count", 32}, {"attention.head_count", 32}, {"attention.head_count_kv", 8},
                                        {"embedding_length", 4096}}, 262144, 32 * GiB},
        {"no grouped heads: every head keeps its keys", {{"block_count", 2}, {"attention.head_count", 4},
                                                          {"embedding_length", 256}}, 1024, 2ULL * 4 * 128 * 2 * 1024},
        {"different key and value lengths", {{"block_count", 1}, {"attention.head_count", 1},
                                             {"attention.key_length", 192}, {"attention.value_length", 128}}, 10, 6400},
        {"no layers named", {{"attention.head_count", 8}}, 4096, 0},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = dir.filePath(QStringLiteral("m.gguf"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ggufWithNumbers("qwen2", c.numbers));
        f.close();
        const auto shape = GGUFCheck::shape(path);
        ASSERT_TRUE(shape);
        EXPECT_EQ(LocalModelSafety::kvCacheBytes(*shape, c.context), c.bytes);
    }
    // A text file has no shape.
    QFile text(dir.filePath(QStringLiteral("text.gguf")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello, not a model");
    text.close();
    EXPECT_FALSE(GGUFCheck::shape(text.fileName()));
    EXPECT_EQ(LocalModelSafety::kvCacheBytes({~0ULL, 1, 1, 0, ~0ULL, 1, 0}, ~0ULL), ~0ULL);  // saturates
    const auto needs = LocalModelSafety::evaluate(4 * GiB, 16 * GiB, ThermalState::nominal, 32 * GiB);
    EXPECT_FALSE(needs.ok);
    EXPECT_TRUE(needs.body.contains(QStringLiteral("**36 GB**")));
}

QString sha256Of(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST(LocalIntegrity, DigestsAndVerification) {
    QTemporaryDir dir;
    const auto make = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    using pellix::test::await;
    EXPECT_EQ(await(FileIntegrity::sha256Hex(make(QStringLiteral("empty"), {}))),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const QByteArray exact(int(FileIntegrity::chunkBytes) * 2, 'x');
    EXPECT_EQ(await(FileIntegrity::sha256Hex(make(QStringLiteral("exact"), exact))), sha256Of(exact));
    EXPECT_FALSE(await(FileIntegrity::sha256Hex(dir.filePath(QStringLiteral("missing")))));

    EXPECT_FALSE(await(FileIntegrity::verify(dir.filePath(QStringLiteral("missing")), std::nullopt)));
    const QString good = make(QStringLiteral("good"), "abc");
    EXPECT_FALSE(await(FileIntegrity::verify(good, sha256Of("abc").toUpper())));
    EXPECT_TRUE(QFile::exists(good));
    const auto mismatch = await(FileIntegrity::verify(good, QStringLiteral("AB") + QString(62, u'0')));
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(*mismatch, FileIntegrity::Failure::mismatch(QStringLiteral("ab") + QString(62, u'0'), sha256Of("abc")));
    EXPECT_FALSE(*mismatch == FileIntegrity::Failure::mismatch(QStringLiteral("ab") + QString(62, u'0'), QStringLiteral("x")));
    EXPECT_FALSE(QFile::exists(good));
    EXPECT_EQ(await(FileIntegrity::verify(dir.filePath(QStringLiteral("missing")), sha256Of("abc"))),
              FileIntegrity::Failure::unreadable());
    // A stop leaves the file where it is.
    const QString big = make(QStringLiteral("big"), exact);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(await(FileIntegrity::verify(big, sha256Of("abc"), stop.get_token())));
    EXPECT_TRUE(QFile::exists(big));
}

TEST(LocalGGUF, HeaderChecks) {
    QTemporaryDir dir;
    const auto file = [&](const QByteArray &bytes) {
        const QString path = dir.filePath(QStringLiteral("m%1.gguf").arg(QRandomGenerator::global()->generate()));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    };
    const auto le = [](auto value) { return QByteArray(reinterpret_cast<const char *>(&value), sizeof value); };
    const auto str = [&](const QByteArray &s) { return le(quint64(s.size())) + s; };
    // One F32 tensor of 8 values after one string entry.
    const auto model = [&](quint32 version, quint64 dataBytes) {
        QByteArray b = "GGUF" + le(version) + le(quint64(1)) + le(quint64(1));
        b += str("general.name") + le(quint32(8)) + str("tiny");
        b += str("w") + le(quint32(1)) + le(quint64(8)) + le(quint32(0)) + le(quint64(0));
        b += QByteArray((32 - b.size() % 32) % 32, '\0');
        return b + QByteArray(qsizetype(dataBytes), '\1');
    };
    EXPECT_EQ(GGUFCheck::problem(file(model(3, 32))), std::nullopt);
    EXPECT_EQ(GGUFCheck::problem(file(model(2, 40))), std::nullopt);
    const std::vector<std::pair<QByteArray, const char *>> bad = {
        {model(3, 31), "The model file is incomplete: 1 bytes of its weights are missing."},
        {model(1, 32), "The model file uses GGUF version 1, which Pellix cannot read."},
        {"GGML" + model(3, 32).mid(4), "This file is not a GGUF model: it does not start with the GGUF signature."},
        {"GG", "This file is not a GGUF model: it does not start with the GGUF signature."},
        {model(3, 32).left(30), "The model file is incomplete: it ends inside its header."},
        {"GGUF" + le(quint32(3)) + le(quint64(0)) + le(quint64(1)) + le(quint64(1) << 40), "The model file's header is damaged."},
    };
    for (const auto &[bytes, text] : bad) EXPECT_EQ(GGUFCheck::problem(file(bytes)), QString::fromUtf8(text));
    EXPECT_EQ(GGUFCheck::problem(dir.filePath(QStringLiteral("none"))), QStringLiteral("The model file could not be opened for reading."));

    // A header larger than the reader's window: a vocabulary of 60,000 strings, a template longer
    // than the window, then the shape's keys and the tensor table.
    QByteArray big = "GGUF" + le(quint32(3)) + le(quint64(1)) + le(quint64(4));
    big += str("general.architecture") + le(quint32(8)) + str("llama");
    big += str("tokenizer.ggml.tokens") + le(quint32(9)) + le(quint32(8)) + le(quint64(60000));
    for (int i = 0; i < 60000; ++i) big += str("tok" + QByteArray::number(i));
    big += str("tokenizer.chat_template") + le(quint32(8)) + str(QByteArray(300000, 'x'));
    big += str("llama.block_count") + le(quint32(4)) + le(quint32(7));
    big += str("w") + le(quint32(1)) + le(quint64(8)) + le(quint32(0)) + le(quint64(0));
    big += QByteArray((32 - big.size() % 32) % 32, '\0');
    big += QByteArray(32, '\1');
    const QString whole = file(big);
    EXPECT_EQ(GGUFCheck::problem(whole), std::nullopt);
    ASSERT_TRUE(GGUFCheck::shape(whole));
    EXPECT_EQ(GGUFCheck::shape(whole)->blockCount, 7u);
    EXPECT_EQ(GGUFCheck::problem(file(big.left(400000))), QStringLiteral("The model file is incomplete: it ends inside its header."));
    EXPECT_EQ(GGUFCheck::problem(file(big.left(big.size() - 1))),
              QStringLiteral("The model file is incomplete: 1 bytes of its weights are missing."));
}

QCoro::Task<void> take(std::shared_ptr<LocalInferenceGate> gate, std::stop_token stop,
                       std::shared_ptr<std::shared_ptr<LocalInferenceGate::Lease>> into, std::shared_ptr<bool> done) {
    *into = co_await gate->acquire(stop);
    *done = true;
}

struct Taker {
    std::stop_source stop;
    std::shared_ptr<std::shared_ptr<LocalInferenceGate::Lease>> lease = std::make_shared<std::shared_ptr<LocalInferenceGate::Lease>>();
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    explicit Taker(const std::shared_ptr<LocalInferenceGate> &gate) { take(gate, stop.get_token(), lease, done); }
};

TEST(LocalGate, FirstComeFirstServed) {
    auto gate = LocalInferenceGate::make();
    Taker holder(gate);
    ASSERT_TRUE(*holder.done && *holder.lease);  // at once
    EXPECT_TRUE(gate->isBusy());
    EXPECT_EQ(gate->waitingCount(), 0u);
    Taker a(gate), b(gate), c(gate);
    ASSERT_TRUE(pellix::test::runUntil([&] { return gate->waitingCount() == 3; }));
    b.stop.request_stop();  // the middle one leaves; the others keep their order
    ASSERT_TRUE(pellix::test::runUntil([&] { return *b.done; }));
    EXPECT_FALSE(*b.lease);
    EXPECT_EQ(gate->waitingCount(), 2u);
    (*holder.lease)->release();
    (*holder.lease)->release();  // a second release changes nothing
    ASSERT_TRUE(pellix::test::runUntil([&] { return *a.done; }));
    EXPECT_TRUE(gate->isBusy());  // handed over, never free between
    pellix::test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(*c.done);
    a.stop.request_stop();  // granted already: the lease stays
    ASSERT_TRUE(*a.lease);
    a.lease->reset();  // dropping the lease releases it
    ASSERT_TRUE(pellix::test::runUntil([&] { return *c.done; }));
    ASSERT_TRUE(*c.lease);
    c.lease->reset();
    EXPECT_FALSE(gate->isBusy());
    std::stop_source early;
    early.request_stop();
    Taker late(gate);
    EXPECT_TRUE(*late.done && *late.lease);
    late.lease->reset();
    auto flag = std::make_shared<bool>(false);
    auto slot = std::make_shared<std::shared_ptr<LocalInferenceGate::Lease>>();
    take(gate, early.get_token(), slot, flag);
    EXPECT_TRUE(*flag);
    EXPECT_FALSE(*slot);
    EXPECT_FALSE(gate->isBusy());
}

TEST(LocalWatchdog, FiresOnceWithoutProgressOutsideToolCalls) {
    using namespace std::chrono_literals;
    std::atomic<int> fired{0};
    {
        auto w = ResponseWatchdog::make(200ms, 25ms, [&] { ++fired; });
        QElapsedTimer t;
        t.start();
        w->start();
        w->start();
        ASSERT_TRUE(pellix::test::runUntil([&] { return fired > 0; }, 5s));
        EXPECT_GE(t.elapsed(), 200);
        pellix::test::spinFor(100ms);
        EXPECT_EQ(fired, 1);
    }
    fired = 0;
    {
        auto w = ResponseWatchdog::make(150ms, 25ms, [&] { ++fired; });
        w->cancel();
        w->start();
        pellix::test::spinFor(300ms);
        EXPECT_EQ(fired, 0);
    }
    {
        auto w = ResponseWatchdog::make(150ms, 25ms, [&] { ++fired; });
        w->start();
        w->toolCallBegan();
        w->toolCallBegan();
        pellix::test::spinFor(250ms);
        w->toolCallEnded();
        pellix::test::spinFor(250ms);
        EXPECT_EQ(fired, 0);  // one call still runs
        w->toolCallEnded();
        w->toolCallEnded();  // unmatched: stays at zero, counts as progress
        for (int i = 0; i < 6; ++i) {
            pellix::test::spinFor(50ms);
            w->markProgress();
        }
        EXPECT_EQ(fired, 0);
        ASSERT_TRUE(pellix::test::runUntil([&] { return fired == 1; }, 5s));
        EXPECT_TRUE(w->isFinished());
    }
}

}  // namespace
