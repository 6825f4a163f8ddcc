#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QFile;

namespace pellix::neural {

// Weights are floats; I64 is read only so that index buffers some writers keep beside the
// weights (position ids) do not make a whole file unreadable. It never becomes a weight.
enum class TensorDType { f32, f16, bf16, i64 };

// One tensor of a mapped file: its bytes are a view into the mapping, valid while the file lives.
struct TensorView {
    QString name;
    TensorDType dtype = TensorDType::f32;
    std::vector<int64_t> shape;
    std::span<const std::byte> bytes;

    int64_t elementCount() const;
    bool isFloat() const { return dtype != TensorDType::i64; }
    // The values as 32-bit floats (half and bfloat16 widened); empty for an integer tensor.
    std::vector<float> toFloat32() const;
};

// A safetensors file mapped read-only and checked whole before any tensor is handed out: the
// header length lies inside the file, every tensor's offsets lie inside the data section without
// overlapping another's, and its dtype times its shape (checked for overflow) fills its span
// exactly. Only F32, F16, BF16 (and I64 index buffers) are taken. A file that fails any check is an error naming what
// failed; nothing is ever read outside the mapping.
class SafetensorsFile {
public:
    static constexpr uint64_t maxHeaderBytes = 100ull * 1024 * 1024;

    // The error is a sentence naming the file's fault (and the tensor, where there is one).
    static std::expected<std::shared_ptr<SafetensorsFile>, QString> open(const QString &path);
    // The same checks over bytes in hand (they are copied and kept).
    static std::expected<std::shared_ptr<SafetensorsFile>, QString> fromBytes(QByteArray bytes);

    ~SafetensorsFile();
    SafetensorsFile(const SafetensorsFile &) = delete;
    SafetensorsFile &operator=(const SafetensorsFile &) = delete;

    QStringList names() const;  // in file order
    const TensorView *tensor(const QString &name) const;
    // The float tensor, which must be there with exactly this shape; the error names the key.
    std::expected<const TensorView *, QString> require(const QString &name, const std::vector<int64_t> &shape) const;
    const QHash<QString, QString> &metadata() const { return m_metadata; }

private:
    SafetensorsFile() = default;
    static std::expected<std::shared_ptr<SafetensorsFile>, QString> parseGuarded(std::shared_ptr<SafetensorsFile> file,
                                                                                 std::span<const std::byte> all);
    static std::expected<std::shared_ptr<SafetensorsFile>, QString> parse(std::shared_ptr<SafetensorsFile> file,
                                                                          std::span<const std::byte> all);

    std::unique_ptr<QFile> m_file;
    QByteArray m_bytes;
    std::vector<TensorView> m_tensors;
    QHash<QString, size_t> m_index;
    QHash<QString, QString> m_metadata;
};

// "[320, 4, 3, 3]"
QString shapeText(const std::vector<int64_t> &shape);

}  // namespace pellix::neural
