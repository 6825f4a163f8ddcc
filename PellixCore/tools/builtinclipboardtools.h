#pragma once

#include <QString>

#include <optional>

namespace pellix::tools {

// The desktop's clipboard, plain text only. Main thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's text; nothing when it holds none.
    virtual std::optional<QString> text() const = 0;
    virtual void setText(const QString &text) = 0;
};

// The application's QClipboard; without a QGuiApplication it holds nothing and keeps nothing.
class SystemClipboard final : public Clipboard {
public:
    std::optional<QString> text() const override;
    void setText(const QString &text) override;
};

namespace BuiltInClipboardTools {
// "mcp_read_clipboard".
QString readClipboard(const Clipboard &clipboard);
// "mcp_write_clipboard": replaces what the clipboard held.
QString writeClipboard(Clipboard &clipboard, const QString &text);
}  // namespace BuiltInClipboardTools

}  // namespace pellix::tools
