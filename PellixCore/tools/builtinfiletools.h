#pragma once

#include <QString>

#include <optional>

namespace pellix::tools {

// "mcp_read_file", "mcp_write_file", "mcp_list_directory": plain text files in one folder of
// the user's. Nothing outside the folder can be named, through ".." or through a symbolic link.
class BuiltInFileTools {
public:
    // The default folder: "AIFiles" in the user's Documents folder.
    BuiltInFileTools() = default;
    explicit BuiltInFileTools(QString folderOverride) : m_override(std::move(folderOverride)) {}

    // A file larger than this is refused, so one call cannot pull a huge file into a prompt.
    static constexpr qint64 maxReadBytes = 1024 * 1024;

    QString aiFilesDirectory() const;
    // The file's path inside the folder with symbolic links resolved, or nothing when the name
    // leads outside. A leading "/" is a name below the folder like any other.
    std::optional<QString> resolveAIFileURL(const QString &fileName) const;

    QString readFile(const QString &fileName) const;
    QString writeFile(const QString &fileName, const QString &content) const;
    QString listDirectory() const;

private:
    std::optional<QString> m_override;
};

}  // namespace pellix::tools
