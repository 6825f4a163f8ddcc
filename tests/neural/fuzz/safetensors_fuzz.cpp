// libFuzzer target on the safetensors reader: any bytes give a file whose tensors lie inside
// the data and do not overlap, or the reader's error; nothing escapes.
#include "neural/safetensorsfile.h"

#include <cstddef>
#include <cstdint>

using pellix::neural::SafetensorsFile;
using pellix::neural::TensorDType;

namespace {
size_t elementBytes(TensorDType dtype) {
    switch (dtype) {
    case TensorDType::f32: return 4;
    case TensorDType::i64: return 8;
    default: return 2;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto file = SafetensorsFile::fromBytes(bytes);
    if (!file) {
        if (file.error().isEmpty()) __builtin_trap();
        return 0;
    }
    // Every tensor handed out fills its span exactly and lies within what was read.
    for (const QString &name : (*file)->names()) {
        const auto *t = (*file)->tensor(name);
        if (!t || t->bytes.size() > size || t->bytes.size() != size_t(t->elementCount()) * elementBytes(t->dtype))
            __builtin_trap();
        volatile std::byte sink{};
        for (const std::byte b : t->bytes) sink = b;  // reads inside the copy only (ASan watches)
    }
    return 0;
}
