/*
 * Turns a weights file, mapped from disk or held as a byte array, into named tensors that point
 * straight into its bytes. open and fromBytes first put the bytes in the object that owns them,
 * then go through parseGuarded to parse, which reads an 8-byte little-endian header length, the
 * JSON header and the data section behind it. HeaderBuilder stands between the JSON reader and the
 * tree and stops the reading at the first list or nesting it refuses. parse checks each entry by
 * itself, then the spans against one another, and builds the name index last, so a caller gets a
 * whole file or an error sentence. Values become floats only when toFloat32 is called.
 */
#include "neural/safetensorsfile.h"

#include <QFile>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstring>

namespace pellix::neural {

using Json = nlohmann::json;

// A header is a flat object of flat objects whose only arrays are a shape and a pair of
// offsets: the tree is refused before it grows past that form (depth 3, short arrays), so a
// hostile header costs a small multiple of its text, never gigabytes.
class HeaderBuilder {
public:
    // The root object, a tensor's entry and its shape or offsets make the three levels; opening a
    // fourth is refused.
    static constexpr int maxDepth = 3;
    static constexpr std::size_t maxArrayLength = 64;

    // The tree is written into root through a reference, so root must outlive the builder.
    explicit HeaderBuilder(Json &root) : m_dom(root, false) {}

    // Each value handler asks value() first and forwards to m_dom only when the value was
    // accepted, so a refused value never reaches the tree. Returning false makes the JSON reader
    // stop there.
    bool null() { return value() && m_dom.null(); }
    bool boolean(bool v) { return value() && m_dom.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return value() && m_dom.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return value() && m_dom.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t &s) { return value() && m_dom.number_float(v, s); }
    bool string(Json::string_t &v) { return value() && m_dom.string(v); }
    bool binary(Json::binary_t &v) { return value() && m_dom.binary(v); }
    bool key(Json::string_t &v) { return m_dom.key(v); }
    bool start_object(std::size_t n) { return value() && enter(false) && m_dom.start_object(n); }
    bool end_object() { return leave() && m_dom.end_object(); }
    bool start_array(std::size_t n) { return value() && enter(true) && m_dom.start_array(n); }
    bool end_array() { return leave() && m_dom.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &) {
        m_refusal = QStringLiteral("The weights file's header is not a JSON object.");
        return false;
    }

    const std::optional<QString> &refusal() const { return m_refusal; }

private:
    // One Level stands for each object or array still open, the innermost last; length is counted
    // for arrays only.
    struct Level {
        bool array;
        std::size_t length;
    };

    bool refuse(const QString &why) {
        m_refusal = why;
        return false;
    }
    // Counts a value into the array it sits in.
    bool value() {
        // Values at the root or inside an object are not counted, so a header may name any number
        // of tensors within its byte limit.
        if (m_open.empty() || !m_open.back().array) return true;
        // The count goes up before the comparison: the 64th entry still passes and the 65th is
        // refused.
        if (++m_open.back().length <= maxArrayLength) return true;
        return refuse(QStringLiteral("The weights file's header holds a list longer than %1 entries.").arg(maxArrayLength));
    }
    bool enter(bool array) {
        // An array may hold no container at all, whatever the depth: [[1]] is refused at its
        // second bracket, although only one level is open by then.
        if (int(m_open.size()) >= maxDepth || (!m_open.empty() && m_open.back().array))
            return refuse(QStringLiteral("The weights file's header is nested deeper than a header's tensors are."));
        m_open.push_back({array, 0});
        return true;
    }
    bool leave() {
        if (!m_open.empty()) m_open.pop_back();
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_dom;
    std::vector<Level> m_open;
    std::optional<QString> m_refusal;
};

namespace {

// Bytes per element. The result is never 0, which the divisions in elementCount, toFloat32 and
// parse rely on.
int elementSize(TensorDType t) {
    switch (t) {
    case TensorDType::f32: return 4;
    case TensorDType::i64: return 8;
    case TensorDType::f16:
    case TensorDType::bf16: return 2;
    }
    return 4;
}

std::optional<TensorDType> dtypeNamed(const std::string &name) {
    if (name == "F32") return TensorDType::f32;
    if (name == "F16") return TensorDType::f16;
    if (name == "BF16") return TensorDType::bf16;
    if (name == "I64") return TensorDType::i64;
    return std::nullopt;
}

// Widens an IEEE half to a float without loss: the exponent moves from bias 15 to bias 127 and the
// mantissa from 10 to 23 bits, hence the shift by 13. For 0x3c00 the exponent is 15, which becomes
// 127, and the result is 1.0.
float halfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ff;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // Shifts the mantissa up until its leading bit reaches the implicit place, lowering
            // the exponent each time. For h = 1 that takes ten shifts, so the exponent is 1 - 10 =
            // -9; it wraps as an unsigned number, but adding 127 - 15 brings it back to 103, which
            // is 2^-24.
            exponent = 1;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3ff;
            bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
        }
    } else if (exponent == 0x1f) {
        // An exponent of all ones stays all ones: a zero mantissa is an infinity, any other a NaN
        // whose payload bits are kept.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

// A non-negative whole number of the header, within 2^53 so that the JSON reader kept it exactly.
std::optional<uint64_t> count(const Json &value) {
    // The reader stores a number without a minus sign as unsigned, so the signed branch sees those
    // written with one, and of these only -0 gets through. A number written as 4.0 is a float and
    // is refused.
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v <= (uint64_t(1) << 53)) return v;
    } else if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        if (v >= 0) return uint64_t(v);
    }
    return std::nullopt;
}

}  // namespace

int64_t TensorView::elementCount() const { return int64_t(bytes.size() / size_t(elementSize(dtype))); }

std::vector<float> TensorView::toFloat32() const {
    const size_t n = bytes.size() / size_t(elementSize(dtype));
    // Integer tensors leave here with an empty list, so the i64 case below has nothing to do.
    if (!isFloat()) return {};
    std::vector<float> out(n);
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    switch (dtype) {
    case TensorDType::f32:
        // qFromLittleEndian reads from any address, which matters because a tensor may start at an
        // odd offset; the bytes must not be read through a float pointer instead.
        for (size_t i = 0; i < n; ++i) out[i] = std::bit_cast<float>(qFromLittleEndian<uint32_t>(p + 4 * i));
        break;
    case TensorDType::f16:
        for (size_t i = 0; i < n; ++i) out[i] = halfToFloat(qFromLittleEndian<uint16_t>(p + 2 * i));
        break;
    case TensorDType::bf16:
        // A bfloat16 is the upper half of a float32, so a shift is the whole conversion: 0x3f80
        // becomes 0x3f800000, which is 1.0.
        for (size_t i = 0; i < n; ++i) out[i] = std::bit_cast<float>(uint32_t(qFromLittleEndian<uint16_t>(p + 2 * i)) << 16);
        break;
    case TensorDType::i64: break;
    }
    return out;
}

QString shapeText(const std::vector<int64_t> &shape) {
    QStringList parts;
    for (int64_t d : shape) parts << QString::number(d);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Defined here because the header only forward-declares QFile, and deleting it through the
// unique_ptr needs the complete type.
SafetensorsFile::~SafetensorsFile() = default;

std::expected<std::shared_ptr<SafetensorsFile>, QString> SafetensorsFile::open(const QString &path) {
    auto file = std::shared_ptr<SafetensorsFile>(new SafetensorsFile);
    file->m_file = std::make_unique<QFile>(path);
    if (!file->m_file->open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("The weights file could not be opened: %1").arg(file->m_file->errorString()));
    const qint64 size = file->m_file->size();
    // parse reads 8 bytes unconditionally and subtracts 8 from the size, so both entry points must
    // turn away anything shorter first.
    if (size < 8) return std::unexpected(QStringLiteral("The weights file is too short to hold a header."));
    // The mapping belongs to m_file and ends with it. That is why the QFile is kept in the object,
    // and why a failed parse, which drops the last reference, also releases the mapping.
    uchar *mapped = file->m_file->map(0, size);
    if (!mapped) return std::unexpected(QStringLiteral("The weights file could not be mapped: %1").arg(file->m_file->errorString()));
    return parseGuarded(std::move(file), {reinterpret_cast<const std::byte *>(mapped), size_t(size)});
}

std::expected<std::shared_ptr<SafetensorsFile>, QString> SafetensorsFile::fromBytes(QByteArray bytes) {
    auto file = std::shared_ptr<SafetensorsFile>(new SafetensorsFile);
    file->m_bytes = std::move(bytes);
    if (file->m_bytes.size() < 8) return std::unexpected(QStringLiteral("The weights file is too short to hold a header."));
    // The span is taken after the bytes have moved into m_bytes. Moving the shared_ptr on does not
    // move the object, so the views stay valid as long as m_bytes is left unmodified.
    const std::span<const std::byte> all(reinterpret_cast<const std::byte *>(file->m_bytes.constData()),
                                         size_t(file->m_bytes.size()));
    return parseGuarded(std::move(file), all);
}

std::expected<std::shared_ptr<SafetensorsFile>, QString> SafetensorsFile::parseGuarded(std::shared_ptr<SafetensorsFile> file,
                                                                                       std::span<const std::byte> all) {
    // Nothing a hostile file causes (an allocation that fails among them) leaves the reader.
    try {
        return parse(std::move(file), all);
    } catch (const std::exception &) {
        return std::unexpected(QStringLiteral("The weights file could not be read: it is too large or malformed."));
    }
}

std::expected<std::shared_ptr<SafetensorsFile>, QString> SafetensorsFile::parse(std::shared_ptr<SafetensorsFile> file,
                                                                                std::span<const std::byte> all) {
    const auto fail = [](const QString &why) { return std::unexpected(why); };
    const uint64_t headerLength = qFromLittleEndian<uint64_t>(all.data());
    // Compared by subtraction, because headerLength + 8 could wrap: a length of 2^64 - 1 would
    // become 7 and pass.
    if (headerLength > all.size() - 8 || headerLength > maxHeaderBytes)
        return fail(QStringLiteral("The weights file's header length (%1 bytes) runs past the end of the file.").arg(headerLength));
    const auto *headerStart = reinterpret_cast<const char *>(all.data() + 8);
    Json header;
    try {
        HeaderBuilder builder(header);
        const bool parsed = Json::sax_parse(headerStart, headerStart + headerLength, &builder);
        // The refusal is looked at before the plain result, since a refused header also makes
        // sax_parse return false and its own sentence says more.
        if (builder.refusal()) return fail(*builder.refusal());
        if (!parsed) return fail(QStringLiteral("The weights file's header is not a JSON object."));
    } catch (const std::bad_alloc &) {
        return fail(QStringLiteral("The weights file's header is too large to read."));
    } catch (const std::exception &) {
        return fail(QStringLiteral("The weights file's header is not a JSON object."));
    }
    // A header such as [1, 2] or 5 is valid JSON within the builder's limits, so the root's type
    // is checked separately.
    if (!header.is_object()) return fail(QStringLiteral("The weights file's header is not a JSON object."));
    // Offsets in the header count from here, not from the start of the file: with a header of 100
    // bytes, data_offsets [0, 16] are the file's bytes 108 to 123.
    const std::span<const std::byte> data = all.subspan(8 + headerLength);

    struct Span {
        uint64_t begin, end;
        size_t index;
    };
    // Each span remembers its tensor by position in m_tensors, so the spans can be sorted while
    // the tensors stay where they are.
    std::vector<Span> spans;
    for (auto it = header.begin(); it != header.end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        if (it.key() == "__metadata__") {
            if (!it->is_object()) return fail(QStringLiteral("The weights file's metadata is not an object."));
            // Metadata values that are not strings are passed over without an error.
            for (auto m = it->begin(); m != it->end(); ++m)
                if (m->is_string()) file->m_metadata.insert(QString::fromStdString(m.key()), QString::fromStdString(m->get<std::string>()));
            continue;
        }
        const auto bad = [&](const QString &what) {
            return std::unexpected(QStringLiteral("The tensor \"%1\" %2.").arg(name, what));
        };
        if (!it->is_object()) return bad(QStringLiteral("is not described by an object"));
        const Json &entry = *it;
        const auto dtypeField = entry.find("dtype");
        if (dtypeField == entry.end() || !dtypeField->is_string()) return bad(QStringLiteral("has no dtype"));
        const auto dtype = dtypeNamed(dtypeField->get<std::string>());
        if (!dtype)
            return bad(QStringLiteral("has the unsupported dtype %1 (only F32, F16, BF16 and I64 are read)")
                           .arg(QString::fromStdString(dtypeField->get<std::string>())));
        const auto shapeField = entry.find("shape");
        if (shapeField == entry.end() || !shapeField->is_array()) return bad(QStringLiteral("has no shape"));
        std::vector<int64_t> shape;
        // Starting at 1 gives a tensor with the empty shape [] a single element.
        uint64_t elements = 1;
        for (const Json &d : *shapeField) {
            const auto dim = count(d);
            if (!dim) return bad(QStringLiteral("has a dimension that is not a whole number of at least 0"));
            // Tests the product before making it. The test for 0 protects the division; a
            // dimension of 0 makes the count 0, and it stays 0 for the dimensions that follow.
            if (*dim != 0 && elements > UINT64_MAX / *dim) return bad(QStringLiteral("has a shape too large to address"));
            elements *= *dim;
            shape.push_back(int64_t(*dim));
        }
        const uint64_t size = uint64_t(elementSize(*dtype));
        if (elements > UINT64_MAX / size) return bad(QStringLiteral("has a shape too large to address"));
        const auto offsets = entry.find("data_offsets");
        if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2)
            return bad(QStringLiteral("has no pair of data offsets"));
        const auto begin = count((*offsets)[0]), end = count((*offsets)[1]);
        // Both offsets must be present before they are dereferenced, and begin <= end keeps the
        // subtraction below from wrapping.
        if (!begin || !end || *begin > *end || *end > data.size())
            return bad(QStringLiteral("lies outside the file's data"));
        // An F16 tensor of shape [2, 3] has 6 elements of 2 bytes, so only a span of exactly 12
        // bytes is accepted.
        if (*end - *begin != elements * size)
            return bad(QStringLiteral("holds %1 bytes where its dtype and shape %2 need %3")
                           .arg(*end - *begin)
                           .arg(shapeText(shape))
                           .arg(elements * size));
        // Must come before the tensor is appended: the current size of m_tensors is the position
        // the tensor is about to take.
        spans.push_back({*begin, *end, file->m_tensors.size()});
        file->m_tensors.push_back({name, *dtype, std::move(shape), data.subspan(*begin, *end - *begin)});
    }
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.begin < b.begin; });
    // Sorted by start, a span overlaps an earlier one exactly when it starts before the furthest
    // end seen so far (empty tensors take no room).
    std::optional<Span> furthest;
    for (const Span &s : spans) {
        // With [0, 8), [8, 8) and [8, 16) the empty span is skipped and the others only touch,
        // which is allowed; [0, 8) and [4, 12) fail because 4 < 8.
        if (s.begin == s.end) continue;
        if (furthest && s.begin < furthest->end)
            return fail(QStringLiteral("The tensors \"%1\" and \"%2\" overlap in the file.")
                            .arg(file->m_tensors[furthest->index].name, file->m_tensors[s.index].name));
        if (!furthest || s.end > furthest->end) furthest = s;
    }
    // File order: by offset.
    std::vector<TensorView> ordered;
    ordered.reserve(spans.size());
    // Moving empties the old entries, so the overlap message above, which reads names through
    // index, has to come earlier.
    for (const Span &s : spans) ordered.push_back(std::move(file->m_tensors[s.index]));
    file->m_tensors = std::move(ordered);
    // Built after the reordering, because the index stores positions in the final list. Keys of a
    // JSON object are unique, so no name replaces another.
    for (size_t i = 0; i < file->m_tensors.size(); ++i) file->m_index.insert(file->m_tensors[i].name, i);
    return file;
}

QStringList SafetensorsFile::names() const {
    QStringList out;
    for (const auto &t : m_tensors) out << t.name;
    return out;
}

const TensorView *SafetensorsFile::tensor(const QString &name) const {
    const auto it = m_index.find(name);
    // The pointer leads into m_tensors, which does not change after parse; it is valid as long as
    // the file object lives. An unknown name gives nullptr.
    return it == m_index.end() ? nullptr : &m_tensors[*it];
}

std::expected<const TensorView *, QString> SafetensorsFile::require(const QString &name,
                                                                    const std::vector<int64_t> &shape) const {
    const TensorView *t = tensor(name);
    if (!t) return std::unexpected(QStringLiteral("The weights have no tensor \"%1\".").arg(name));
    if (!t->isFloat()) return std::unexpected(QStringLiteral("The tensor \"%1\" holds integers, not weights.").arg(name));
    // The rank counts as well as the sizes: [4] does not match [4, 1], although both hold four
    // elements.
    if (t->shape != shape)
        return std::unexpected(QStringLiteral("The tensor \"%1\" has the shape %2 where %3 is needed.")
                                   .arg(name, shapeText(t->shape), shapeText(shape)));
    return t;
}

}  // namespace pellix::neural
