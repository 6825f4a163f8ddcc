#pragma once

#include <QFile>
#include <QString>

#include <optional>

namespace pellix::local {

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
};

}  // namespace pellix::local
