#include "adapters/streamjson.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace pellix::adapters::streamjson {

PayloadParser &payloadParser() {
    thread_local PayloadParser p;
    return p;
}

bool atEnd(od::document &document) {
    const char *rest = nullptr;
    // Past the end, the parser has no location to give.
    return document.current_location().get(rest) != simdjson::SUCCESS;
}

namespace {

struct PrefixScan {
    std::string closers;  // the open containers' closing brackets, innermost last
    qsizetype safe = -1;  // the longest prefix that can be closed
    bool safeInString = false;
};

// Whether bytes end with a whole UTF-8 sequence.
bool endsWholeSequence(QByteArrayView bytes) {
    qsizetype lead = bytes.size() - 1;
    while (lead > 0 && bytes.size() - lead < 4 && (static_cast<unsigned char>(bytes[lead]) & 0xC0) == 0x80) --lead;
    const auto c = static_cast<unsigned char>(bytes[lead]);
    const qsizetype length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    return length == bytes.size() - lead;
}

// Walks cut up to stopAt: the containers open there and the last place a close can go.
PrefixScan scanPrefix(QByteArrayView cut, qsizetype stopAt) {
    enum class Expect { value, key, colon, next };
    PrefixScan s;
    Expect expect = Expect::value;
    bool inString = false, keyString = false, inScalar = false, pendingLow = false;
    int escape = 0;  // 0 none; 1 after the backslash; 2 to 5 the hex digits of a \u escape
    quint32 hex = 0;
    const auto valueDone = [&](qsizetype end) {
        expect = Expect::next;
        s.safe = end;
        s.safeInString = false;
    };
    const auto closableInString = [&] { return inString && !keyString && escape == 0 && !pendingLow; };
    const qsizetype n = std::min(stopAt, cut.size());
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(cut[i]);
        if (inString) {
            if (closableInString() && (c & 0xC0) != 0x80) {
                s.safe = i;
                s.safeInString = true;
            }
            if (escape == 1) {
                escape = c == 'u' ? 2 : 0;
                hex = 0;
                if (escape == 0) pendingLow = false;
            } else if (escape >= 2) {
                hex = hex * 16 + quint32(std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10) & 0xF);
                if (++escape == 6) {
                    escape = 0;
                    pendingLow = hex >= 0xD800 && hex <= 0xDBFF;
                }
            } else if (c == '\\') {
                escape = 1;
            } else if (c == '"') {
                inString = false;
                if (keyString) expect = Expect::colon;
                else valueDone(i + 1);
            } else {
                pendingLow = false;
            }
            continue;
        }
        if (inScalar) {
            if (c != ',' && c != ']' && c != '}' && !std::isspace(c)) continue;
            inScalar = false;
            valueDone(i);
        }
        switch (c) {
        case ' ': case '\t': case '\r': case '\n': break;
        case '{':
        case '[':
            s.closers.push_back(c == '{' ? '}' : ']');
            expect = c == '{' ? Expect::key : Expect::value;
            s.safe = i + 1;
            s.safeInString = false;
            break;
        case '}':
        case ']':
            if (!s.closers.empty()) s.closers.pop_back();
            valueDone(i + 1);
            break;
        case '"':
            inString = true;
            keyString = expect == Expect::key;
            escape = 0;
            pendingLow = false;
            break;
        case ':': expect = Expect::value; break;
        case ',': expect = !s.closers.empty() && s.closers.back() == '}' ? Expect::key : Expect::value; break;
        default: inScalar = true; break;
        }
    }
    // The end itself, when it leaves no UTF-8 sequence open.
    if (n > 0 && closableInString() && endsWholeSequence(cut.first(n))) {
        s.safe = n;
        s.safeInString = true;
    }
    return s;
}

}  // namespace

std::optional<QByteArray> closedPrefix(QByteArrayView cut) {
    const PrefixScan whole = scanPrefix(cut, cut.size());
    if (whole.safe < 0) return std::nullopt;
    const PrefixScan at = scanPrefix(cut, whole.safe);
    QByteArray closed;
    closed.reserve(whole.safe + 1 + qsizetype(at.closers.size()));
    closed.append(cut.first(whole.safe));
    if (whole.safeInString) closed.append('"');
    for (auto it = at.closers.rbegin(); it != at.closers.rend(); ++it) closed.append(*it);
    return closed;
}

}  // namespace pellix::adapters::streamjson
