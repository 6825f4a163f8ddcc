// libFuzzer target over what the server sends the cloud agents: envelopes (opened with a fixed
// key, then read as result and proposal payloads) and the run and inbox pages. The first byte
// picks the reader; mode 3 changes one byte of a golden envelope, which must then either fail
// or open to the golden payload, never to other bytes.
#include "cloudagents/agentenvelopes.h"
#include "cloudagents/agentplaintexts.h"
#include "cloudagents/agentsapiclient.h"
#include "text/syncjson.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace pellix::cloudagents;
using pellix::text::SyncJSON;

namespace {

struct Golden {
    QString envelope, objectId, deviceId;
    QByteArray payload;
    AgentDeviceKeyPair key;
};

const Golden &golden() {
    static const Golden g = [] {
        QFile f(QStringLiteral(PELLIX_CLOUDAGENTS_FIXTURES "/golden.json"));
        if (!f.open(QIODevice::ReadOnly)) std::abort();
        const SyncJSON doc = *SyncJSON::parse(f.readAll());
        const SyncJSON &c = doc["cases"]->asArray().front();
        const SyncJSON &a = *(*doc["devices"])["a"];
        auto text = [](const SyncJSON &j, const char *k) { return QString::fromStdString(*j[k]->stringValue()); };
        auto hex = [&](const SyncJSON &j, const char *k) { return QByteArray::fromHex(text(j, k).toLatin1()); };
        return Golden{text(c, "envelope"), text(c, "objectId"), text(c["recipients"]->asArray().front(), "deviceId"),
                      QByteArray::fromBase64(text(c, "payload").toLatin1()), {hex(a, "scalar"), hex(a, "pub"), 0, std::nullopt}};
    }();
    return g;
}

template <class T>
void page(const QByteArray &body, T (*reader)(const SyncJSON &)) {
    try {
        (void)AgentsAPIClient::decodePage<T>(body, reader);
    } catch (const AgentsAPIClient::AgentsDecode &) {
    } catch (const AgentsAPIClient::ParseFailure &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const Golden &g = golden();
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0: {
        const auto opened = AgentEnvelopes::open(QString::fromLatin1(input), g.objectId, g.deviceId, {g.key});
        (void)AgentPlaintexts::parseResult(opened.kind == AgentEnvelopeOpen::Kind::opened ? opened.payload : input, g.objectId);
        (void)AgentPlaintexts::parseProposal(input, g.objectId);
        break;
    }
    case 1: page(input, &AgentsAPIClient::decodeRun); break;
    case 2: page(input, &AgentsAPIClient::decodeInboxItem); break;
    case 3: {
        if (input.size() < 3) return 0;
        QByteArray text = g.envelope.toLatin1();
        const qsizetype at = ((uchar(input[0]) << 8) | uchar(input[1])) % text.size();
        if (input[2] == 0) return 0;
        text[at] = char(text[at] ^ input[2]);
        const auto opened = AgentEnvelopes::open(QString::fromLatin1(text), g.objectId, g.deviceId, {g.key});
        if (opened.kind == AgentEnvelopeOpen::Kind::opened && opened.payload != g.payload) std::abort();
        break;
    }
    }
    return 0;
}
