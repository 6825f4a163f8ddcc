#pragma once

#include <QFile>
#include <QString>

#include <optional>

namespace pellix::local {

// What a GGUF header says about the attention layers, for the size of the KV cache. Zero where
// the header does not say.
struct GGUFShape {
    quint64 blockCount = 0;
    quint64 headCount = 0;
    quint64 headCountKV = 0;  // the largest of a per-layer list
    quint64 embeddingLength = 0;
    quint64 keyLength = 0;
    quint64 valueLength = 0;
    quint64 contextLength = 0;  // the context the model was trained for
    bool operator==(const GGUFShape &) const = default;
};

// Reads a GGUF file's header (signature, version, metadata, tensor table) and checks that the
// weights it names lie inside the file, before llama.cpp is given it.
class GGUFCheck {
public:
    // Nothing when the file looks loadable; otherwise what is wrong, for the user.
    static std::optional<QString> problem(const QString &path);
    // The same for a file already open for reading, read from its start.
    static std::optional<QString> problem(QFile &file);
    // Whether the header names a pooling of token vectors ("<architecture>.pooling_type"), as
    // files made for embeddings do. False for a file that cannot be read.
    static bool declaresPooling(const QString &path);
    // The attention shape of "<general.architecture>.*"; nothing for a file that cannot be read.
    static std::optional<GGUFShape> shape(const QString &path);
};

}  // namespace pellix::local
