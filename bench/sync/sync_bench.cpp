// 1,048,535 bytes is the largest sealable plaintext (a 1 MiB envelope).
// Goals: seal/open within 1.2x of bare XChaCha20-Poly1305 on the same bytes; canonical bytes plus
// SHA-256 of 10,000 message rows within 1.5x of nlohmann::json::dump plus the same SHA-256;
// parsing a 1 MiB plaintext within 1.5x of nlohmann::json::parse.
#include "sync/syncrecordcodec.h"
#include "text/syncjson.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sodium.h>

using namespace pellix;
using text::SyncJSON;

namespace {

// The seal and open benches all share this 32-byte key, the 24-byte nonce and the stamp, so a
// codec bench and its bare counterpart work on the same bytes under the same parameters. These are
// the key and nonce lengths XChaCha20-Poly1305 takes; the bare calls pass raw pointers, so a
// shorter array here would be read past its end.
const QByteArray key = QByteArray(32, '\x42');
const QByteArray nonce = QByteArray(24, '\x24');
// Part of the associated data: an envelope opens only under the stamp it was sealed with.
const QString stamp = QStringLiteral("0000000000042:00007:linux-0a1b2c3d4e5f");

void seal(benchmark::State &state) {
    const QByteArray plain(state.range(0), 'p');
    for (auto _ : state) {
        // The envelope is returned by value and destroyed in each iteration, so its allocation
        // counts in the time, while bareSeal reuses one buffer.
        auto env = sync::SyncRecordCodec::seal(key, QStringLiteral("rid"), QStringLiteral("message"), 1, QStringLiteral("k1"), stamp,
                                               plain, nonce);
        benchmark::DoNotOptimize(env);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The anchor for seal: the same envelope layout written by hand around one libsodium call. The
// associated data and the output buffer are made once before the loop, which leaves the cipher and
// a 25-byte header in the time.
void bareSeal(benchmark::State &state) {
    const QByteArray plain(state.range(0), 'p');
    const QByteArray ad = sync::SyncRecordCodec::associatedData(QStringLiteral("rid"), QStringLiteral("message"), 1,
                                                                 QStringLiteral("k1"), stamp);
    // 41 is 1 version byte, 24 nonce bytes and the 16-byte tag: 2,048 bytes of plaintext need
    // 2,089, and 1,048,535 need exactly 1,048,576.
    std::vector<unsigned char> out(std::size_t(plain.size()) + 41);
    for (auto _ : state) {
        unsigned long long n = 0;
        out[0] = 1;
        std::memcpy(out.data() + 1, nonce.constData(), 24);
        // Writes the ciphertext from byte 25 with the tag right behind it, so n becomes the
        // plaintext's size plus 16.
        crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 25, &n, reinterpret_cast<const unsigned char *>(plain.constData()),
                                                   std::size_t(plain.size()), reinterpret_cast<const unsigned char *>(ad.constData()),
                                                   std::size_t(ad.size()), nullptr,
                                                   reinterpret_cast<const unsigned char *>(nonce.constData()),
                                                   reinterpret_cast<const unsigned char *>(key.constData()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void open(benchmark::State &state) {
    // Sealed once outside the loop, so only opening is timed. The id, type, version, key id and
    // stamp must match those passed to open, or authentication fails.
    const QByteArray env = *sync::SyncRecordCodec::seal(key, QStringLiteral("rid"), QStringLiteral("message"), 1, QStringLiteral("k1"),
                                                        stamp, QByteArray(state.range(0), 'p'), nonce);
    for (auto _ : state) {
        auto plain = sync::SyncRecordCodec::open(key, QStringLiteral("rid"), QStringLiteral("message"), 1, QStringLiteral("k1"), stamp, env);
        benchmark::DoNotOptimize(plain);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void bareOpen(benchmark::State &state) {
    const QByteArray env = *sync::SyncRecordCodec::seal(key, QStringLiteral("rid"), QStringLiteral("message"), 1, QStringLiteral("k1"),
                                                        stamp, QByteArray(state.range(0), 'p'), nonce);
    const QByteArray ad = sync::SyncRecordCodec::associatedData(QStringLiteral("rid"), QStringLiteral("message"), 1,
                                                                 QStringLiteral("k1"), stamp);
    // Holds the plaintext alone, since decryption checks the tag and does not write it out.
    std::vector<unsigned char> out(std::size_t(state.range(0)));
    for (auto _ : state) {
        unsigned long long n = 0;
        // The nonce is read from byte 1 of the envelope and the ciphertext from byte 25. The
        // length passed includes the tag: a 2,089-byte envelope gives 2,064 bytes in and 2,048
        // out.
        crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &n, nullptr, reinterpret_cast<const unsigned char *>(env.constData()) + 25,
                                                   std::size_t(env.size() - 25), reinterpret_cast<const unsigned char *>(ad.constData()),
                                                   std::size_t(ad.size()), reinterpret_cast<const unsigned char *>(env.constData()) + 1,
                                                   reinterpret_cast<const unsigned char *>(key.constData()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One message row as JSON text, the same for a given i, so both libraries get equal input. Row
// 1000 has createdAt 1700000001000 and promptTokens 100. The escaped quotes in content make each
// serializer do escaping work.
std::string messageRowText(int i) {
    return "{\"id\":\"msg-" + std::to_string(i) + "\",\"threadId\":\"thread-1\",\"roleRaw\":\"assistant\",\"content\":\"Here is "
           "the answer to your question number " + std::to_string(i) + ", with some \\\"quoted\\\" text.\",\"createdAt\":" +
           std::to_string(1'700'000'000'000LL + i) + ",\"promptTokens\":" + std::to_string(i % 900) +
           ",\"isBookmarked\":false,\"branchIndex\":0,\"importance\":0.45}";
}

// digest must have room for 32 bytes. Both row benches hash through here, so the hashing costs
// them the same per byte.
void sha256(const std::string &s, unsigned char *digest) {
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), digest, &n, EVP_sha256(), nullptr);
}

// Rows are parsed before the loop, so the time covers writing the canonical string and hashing it.
// One iteration is all 10,000 rows, not one.
void rowHashes(benchmark::State &state) {
    std::vector<SyncJSON> rows;
    for (int i = 0; i < 10'000; ++i) rows.push_back(*SyncJSON::parse(messageRowText(i)));
    unsigned char digest[32];
    for (auto _ : state)
        for (const SyncJSON &r : rows) {
            sha256(r.canonicalString(), digest);
            benchmark::DoNotOptimize(digest);
        }
}

// The anchor for rowHashes. nlohmann::json keeps object keys sorted as it parses, so dump has no
// sorting left to do inside the timed loop.
void nlohmannRowHashes(benchmark::State &state) {
    std::vector<nlohmann::json> rows;
    for (int i = 0; i < 10'000; ++i) rows.push_back(nlohmann::json::parse(messageRowText(i)));
    unsigned char digest[32];
    for (auto _ : state)
        for (const nlohmann::json &r : rows) {
            sha256(r.dump(), digest);
            benchmark::DoNotOptimize(digest);
        }
}

// The size is checked before a row is added, so the text ends a little over 1 MiB: by less than
// one row with its comma, plus the closing two characters.
std::string bigPlaintext() {
    std::string s = "{\"rows\":[";
    for (int i = 0; s.size() < 1024 * 1024; ++i) s += (i ? "," : "") + messageRowText(i);
    return s + "]}";
}

void parse1MiB(benchmark::State &state) {
    const std::string text = bigPlaintext();
    // The parsed result is a temporary that dies within the iteration, so freeing it is timed too,
    // here and in the nlohmann bench alike.
    for (auto _ : state) benchmark::DoNotOptimize(SyncJSON::parse(text));
    // Counts the text's real length rather than a flat 1 MiB, so the throughput stays right
    // despite the overshoot.
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}

void nlohmannParse1MiB(benchmark::State &state) {
    const std::string text = bigPlaintext();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}

}  // namespace

// Each Arg reaches the bench as state.range(0). At 2,048 bytes the costs that do not grow with
// length weigh far more than at the largest size. Each bench is registered next to its anchor so
// their results print together; the ratio is left to the reader, as nothing here computes it or
// fails on a missed goal.
BENCHMARK(seal)->Arg(1'048'535)->Arg(2048);
BENCHMARK(bareSeal)->Arg(1'048'535)->Arg(2048);
BENCHMARK(open)->Arg(1'048'535)->Arg(2048);
BENCHMARK(bareOpen)->Arg(1'048'535)->Arg(2048);
BENCHMARK(rowHashes)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmannRowHashes)->Unit(benchmark::kMillisecond);
BENCHMARK(parse1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmannParse1MiB)->Unit(benchmark::kMillisecond);
