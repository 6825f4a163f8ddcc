/*
 * Walks a GGUF header from front to back with Reader, which serves small fields from a buffered
 * window. The format has no index, so each metadata value has to be read or skipped by its exact
 * length, or every later field would be misread. problem() goes on through the tensor table and
 * compares the farthest tensor end with the size of the data section, while declaresPooling() and
 * shape() need only the metadata. Truncated and Damaged are thrown from the helpers and caught in
 * these three, so neither leaves the class.
 */
#include "local/ggufcheck.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <limits>

namespace pellix::local {

namespace {

// Truncated means that the file ends before a field does, Damaged that a field holds a value no
// valid header has. problem() turns them into different messages; the other entry points treat
// them alike.
struct Truncated {};
struct Damaged {};

// Reads through a window of its own: a header is tens of thousands of small fields (a
// vocabulary's token strings), and a call into QFile or a seek for each made one check take tens
// of milliseconds, paid again by every local request.
class Reader {
public:
    // Reading starts at the file's current position, not at zero, so a caller handing over a used
    // file has to seek first. From here on the file belongs to the reader: its position runs ahead
    // of position() by what is still buffered.
    explicit Reader(QFile &file) : m_file(file), m_size(file.size()), m_windowStart(file.pos()) {}

    template <class T>
    T number() {
        T value{};
        read(reinterpret_cast<char *>(&value), sizeof value);
        return value;  // GGUF is little-endian, as is every machine this runs on
    }
    // The length comes from the file, so it is compared with what is left before it is converted
    // to a signed offset. With 144 bytes buffered, a skip of 100 only moves m_at, while a skip of
    // 1000 seeks and drops the window.
    void skip(quint64 bytes) {
        if (bytes > quint64(m_size - position())) throw Truncated();
        const quint64 buffered = quint64(m_window.size() - m_at);
        if (bytes <= buffered) {
            m_at += qsizetype(bytes);
            return;
        }
        const qint64 target = position() + qint64(bytes);
        if (!m_file.seek(target)) throw Truncated();
        m_windowStart = target;
        m_window.clear();
        m_at = 0;
    }
    QByteArray string(quint64 limit) {
        const auto length = number<quint64>();
        // Both checks come before the allocation, so a corrupt length cannot ask for a huge
        // buffer.
        if (length > limit) throw Damaged();
        if (length > quint64(m_size - position())) throw Truncated();
        QByteArray out(qsizetype(length), Qt::Uninitialized);
        read(out.data(), length);
        return out;
    }
    void skipString() { skip(number<quint64>()); }
    qint64 position() const { return m_windowStart + m_at; }
    // Gives false for a file under four bytes instead of throwing, so that it is reported as not
    // being GGUF rather than as incomplete.
    bool magic(char (&to)[4]) {
        if (m_size - position() < 4) return false;
        read(to, 4);
        return true;
    }
    qint64 size() const { return m_size; }

private:
    static constexpr qint64 windowSize = 256 * 1024;

    void read(char *to, quint64 bytes) {
        // A field may straddle two windows: with 3 bytes left of an 8-byte number, the first pass
        // copies 3, refills, and the second copies 5. refill() throws when it gets no data, so the
        // loop cannot spin.
        while (bytes > 0) {
            if (m_at == m_window.size()) refill();
            const qsizetype n = qsizetype(std::min<quint64>(bytes, quint64(m_window.size() - m_at)));
            std::memcpy(to, m_window.constData() + m_at, std::size_t(n));
            m_at += n;
            to += n;
            bytes -= quint64(n);
        }
    }
    void refill() {
        // Runs only once the window is used up, so adding m_at moves the start to the first byte
        // not yet read. It must happen before m_at is reset, or position() would fall back.
        m_windowStart += m_at;
        m_window = m_file.read(windowSize);
        m_at = 0;
        if (m_window.isEmpty()) throw Truncated();
    }

    QFile &m_file;
    qint64 m_size;
    qint64 m_windowStart;  // the file offset of m_window's first byte
    QByteArray m_window;
    qsizetype m_at = 0;
};

// Bytes of a fixed-size metadata value. 0 stands for strings (8), arrays (9) and unknown types,
// which the callers have to tell apart themselves.
quint64 scalarSize(quint32 type) {
    switch (type) {
    case 0: case 1: case 7: return 1;   // u8, i8, bool
    case 2: case 3: return 2;           // u16, i16
    case 4: case 5: case 6: return 4;   // u32, i32, f32
    case 10: case 11: case 12: return 8;  // u64, i64, f64
    default: return 0;
    }
}

// Moves past one value without keeping it. Arrays call back in for items without a fixed size, and
// the depth limit allows three arrays inside one another, so a crafted header cannot exhaust the
// stack.
void skipValue(Reader &r, quint32 type, int depth = 0) {
    if (const quint64 size = scalarSize(type)) return r.skip(size);
    if (type == 8) return r.skipString();
    if (type != 9 || depth > 2) throw Damaged();
    const auto itemType = r.number<quint32>();
    const auto count = r.number<quint64>();
    // Each item takes at least one byte, so a count above the file size is impossible. The check
    // also bounds the loop below.
    if (count > quint64(r.size())) throw Damaged();
    if (const quint64 size = scalarSize(itemType)) return r.skip(count * size);
    for (quint64 i = 0; i < count; ++i) skipValue(r, itemType, depth + 1);
}

// Block size and bytes per block of the ggml types a model file may hold; 0 for types this
// check does not know, whose extent is then left to llama.cpp.
std::pair<quint64, quint64> typeLayout(quint32 type) {
    switch (type) {
    case 0: return {1, 4};      // F32
    case 1: return {1, 2};      // F16
    case 2: return {32, 18};    // Q4_0
    case 3: return {32, 20};    // Q4_1
    case 6: return {32, 22};    // Q5_0
    case 7: return {32, 24};    // Q5_1
    case 8: return {32, 34};    // Q8_0
    case 10: return {256, 84};  // Q2_K
    case 11: return {256, 110}; // Q3_K
    case 12: return {256, 144}; // Q4_K
    case 13: return {256, 176}; // Q5_K
    case 14: return {256, 210}; // Q6_K
    case 24: return {1, 1};     // I8
    case 25: return {1, 2};     // I16
    case 26: return {1, 4};     // I32
    case 27: return {1, 8};     // I64
    case 28: return {1, 8};     // F64
    case 30: return {1, 2};     // BF16
    default: return {0, 0};
    }
}

// An unsigned or signed integer of any width, or the largest of an array of them; nothing for
// other types, which are skipped.
std::optional<quint64> integerValue(Reader &r, quint32 type) {
    // Reads the value only if it is an integer; for other types it consumes nothing, so the caller
    // can still skip the value from its start. Negative numbers become 0, since -1 cast straight
    // to quint64 would be the largest value there is.
    const auto scalar = [&r](quint32 t) -> std::optional<quint64> {
        switch (t) {
        case 0: return r.number<quint8>();
        case 1: return quint64(std::max<qint8>(r.number<qint8>(), 0));
        case 2: return r.number<quint16>();
        case 3: return quint64(std::max<qint16>(r.number<qint16>(), 0));
        case 4: return r.number<quint32>();
        case 5: return quint64(std::max<qint32>(r.number<qint32>(), 0));
        case 10: return r.number<quint64>();
        case 11: return quint64(std::max<qint64>(r.number<qint64>(), 0));
        default: return std::nullopt;
        }
    };
    if (type != 9) {
        if (const auto v = scalar(type)) return v;
        skipValue(r, type);
        return std::nullopt;
    }
    const auto itemType = r.number<quint32>();
    const auto count = r.number<quint64>();
    if (count > quint64(r.size())) throw Damaged();
    // Floats and bools have a fixed size but no case in scalar(), so they must leave here: the
    // loop at the end dereferences its result unchecked.
    if (itemType == 6 || itemType == 7 || itemType == 12) {
        r.skip(count * scalarSize(itemType));
        return std::nullopt;
    }
    if (scalarSize(itemType) == 0) {
        // Depth starts at 1 because the enclosing array's type and count were already read here.
        for (quint64 i = 0; i < count; ++i) skipValue(r, itemType, 1);
        return std::nullopt;
    }
    // A per-layer list of 8, 8, 4 gives 8; an empty list gives 0.
    quint64 largest = 0;
    for (quint64 i = 0; i < count; ++i) largest = std::max(largest, *scalar(itemType));
    return largest;
}

}  // namespace

std::optional<QString> GGUFCheck::problem(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The model file could not be opened for reading.");
    return problem(file);
}

std::optional<QString> GGUFCheck::problem(QFile &file) {
    // The reader starts wherever the file stands, so it is rewound first. The file is left open,
    // at no particular position.
    if (!file.seek(0)) return QStringLiteral("The model file could not be opened for reading.");
    Reader r(file);
    try {
        char magic[4];
        if (!r.magic(magic) || std::memcmp(magic, "GGUF", 4) != 0)
            return QStringLiteral("This file is not a GGUF model: it does not start with the GGUF signature.");
        const auto version = r.number<quint32>();
        if (version < 2 || version > 3)
            return QStringLiteral("The model file uses GGUF version %1, which Pellix cannot read.").arg(version);
        const auto tensors = r.number<quint64>();
        const auto entries = r.number<quint64>();
        // An entry or a tensor record takes more than one byte, so larger counts cannot be real
        // and would only drive the loops below.
        if (tensors > quint64(r.size()) || entries > quint64(r.size())) throw Damaged();

        // GGUF's default, kept when the header names no alignment or gives it in a type other than
        // u32.
        quint64 alignment = 32;
        for (quint64 i = 0; i < entries; ++i) {
            const QByteArray key = r.string(65536);
            const auto type = r.number<quint32>();
            if (key == "general.alignment" && type == 4) {
                alignment = r.number<quint32>();
                // A power of two shares no bit with the number below it: 64 & 63 is 0, but 48 & 47
                // is 32 and is refused. Zero has to be caught too, as the data start is divided by
                // the alignment.
                if (alignment == 0 || (alignment & (alignment - 1)) != 0) throw Damaged();
            } else {
                skipValue(r, type);
            }
        }
        struct Extent {
            quint64 offset, bytes;
        };
        std::vector<Extent> extents;
        for (quint64 i = 0; i < tensors; ++i) {
            r.skipString();
            const auto dims = r.number<quint32>();
            if (dims == 0 || dims > 8) throw Damaged();
            quint64 elements = 1;
            for (quint32 d = 0; d < dims; ++d) {
                const auto n = r.number<quint64>();
                // Dividing first finds an overflow before the product wraps round to a small,
                // plausible size. A zero dimension skips the division and leaves the tensor with
                // no elements.
                if (n != 0 && elements > std::numeric_limits<quint64>::max() / n) throw Damaged();
                elements *= n;
            }
            const auto type = r.number<quint32>();
            const auto offset = r.number<quint64>();
            const auto [block, bytesPerBlock] = typeLayout(type);
            // Rounds up to whole blocks: 33 elements of Q4_0 take 2 blocks of 32, so 36 bytes. An
            // unknown type counts as 0 bytes, which leaves only its offset to be checked.
            const quint64 bytes = block ? (elements + block - 1) / block * bytesPerBlock : 0;
            extents.push_back({offset, bytes});
        }
        // Tensor offsets count from the first aligned position after the header: a header ending
        // at 1000 with alignment 32 puts the data at 1024.
        const quint64 dataStart = (quint64(r.position()) + alignment - 1) / alignment * alignment;
        if (tensors > 0 && dataStart > quint64(r.size()))
            return QStringLiteral("The model file is incomplete: it ends before its weights begin.");
        // A file without tensors may end before the padded start; the minimum then gives 0 instead
        // of wrapping below zero.
        const quint64 dataBytes = quint64(r.size()) - std::min(dataStart, quint64(r.size()));
        quint64 needed = 0;
        for (const Extent &e : extents) {
            if (e.bytes > std::numeric_limits<quint64>::max() - e.offset) throw Damaged();
            // Takes the farthest end rather than a sum, so the order of tensors and the padding
            // between them do not matter. Tensors ending at 2304 and 2404 need 2404 bytes; if 2000
            // are there, 404 are reported missing.
            needed = std::max(needed, e.offset + e.bytes);
        }
        if (needed > dataBytes)
            return QStringLiteral("The model file is incomplete: %1 bytes of its weights are missing.").arg(needed - dataBytes);
    } catch (const Truncated &) {
        return QStringLiteral("The model file is incomplete: it ends inside its header.");
    } catch (const Damaged &) {
        return QStringLiteral("The model file's header is damaged.");
    }
    return std::nullopt;
}

bool GGUFCheck::declaresPooling(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    Reader r(file);
    try {
        char magic[4];
        if (!r.magic(magic) || std::memcmp(magic, "GGUF", 4) != 0) return false;
        const auto version = r.number<quint32>();
        if (version < 2 || version > 3) return false;
        (void)r.number<quint64>();
        const auto entries = r.number<quint64>();
        if (entries > quint64(r.size())) return false;
        for (quint64 i = 0; i < entries; ++i) {
            const QByteArray key = r.string(65536);
            const auto type = r.number<quint32>();
            // The key alone decides; its value is not read, whatever pooling it names.
            if (key.endsWith(".pooling_type")) return true;
            skipValue(r, type);
        }
    } catch (const Truncated &) {
    } catch (const Damaged &) {
    }
    return false;
}

// All or nothing: a header that breaks off midway gives no shape, even if some of the numbers had
// been read by then.
std::optional<GGUFShape> GGUFCheck::shape(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    Reader r(file);
    try {
        char magic[4];
        if (!r.magic(magic) || std::memcmp(magic, "GGUF", 4) != 0) return std::nullopt;
        const auto version = r.number<quint32>();
        if (version < 2 || version > 3) return std::nullopt;
        (void)r.number<quint64>();
        const auto entries = r.number<quint64>();
        if (entries > quint64(r.size())) return std::nullopt;
        // The architecture usually comes first; keys are kept until it is known.
        QByteArray architecture;
        QHash<QByteArray, quint64> numbers;
        for (quint64 i = 0; i < entries; ++i) {
            const QByteArray key = r.string(65536);
            const auto type = r.number<quint32>();
            if (key == "general.architecture" && type == 8) {
                architecture = r.string(256);
            } else if (const auto v = integerValue(r, type)) {
                numbers.insert(key, *v);
            }
        }
        // With the architecture "llama" this looks up "llama.block_count" and so on. It can only
        // run after the loop, once the architecture is known, and an absent key gives 0.
        const auto value = [&](const char *suffix) { return numbers.value(architecture + suffix, 0); };
        GGUFShape s;
        s.blockCount = value(".block_count");
        s.headCount = value(".attention.head_count");
        s.headCountKV = value(".attention.head_count_kv");
        s.embeddingLength = value(".embedding_length");
        s.keyLength = value(".attention.key_length");
        s.valueLength = value(".attention.value_length");
        s.contextLength = value(".context_length");
        return s;
    } catch (const Truncated &) {
    } catch (const Damaged &) {
    }
    return std::nullopt;
}

}  // namespace pellix::local
