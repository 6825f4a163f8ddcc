/*
 * Reads and replaces the desktop clipboard's text and answers in the JSON the clipboard tools
 * return. The tool functions work on the Clipboard interface, while SystemClipboard looks the
 * QClipboard up again on each call and so keeps no state of its own.
 */
#include "tools/builtinclipboardtools.h"

#include "tools/builtinjson.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace pellix::tools {

namespace {
QClipboard *systemClipboard() {
    // With a plain QCoreApplication, or no application object, the cast gives null and
    // QGuiApplication is not asked for a clipboard.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}
}  // namespace

std::optional<QString> SystemClipboard::text() const {
    QClipboard *clipboard = systemClipboard();
    if (!clipboard) return std::nullopt;
    const QMimeData *data = clipboard->mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

void SystemClipboard::setText(const QString &text) {
    if (QClipboard *clipboard = systemClipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

namespace BuiltInClipboardTools {

QString readClipboard(const Clipboard &clipboard) {
    const auto text = clipboard.text();
    // Absent text and empty text get the same answer.
    if (!text || text->isEmpty()) return QStringLiteral("{\"error\": \"Clipboard is empty or contains non-text content\"}");
    return plainJSON(text::Json{{"content", text->toStdString()}});
}

QString writeClipboard(Clipboard &clipboard, const QString &text) {
    clipboard.setText(text);
    return QStringLiteral("{\"status\": \"copied\"}");
}

}  // namespace BuiltInClipboardTools

}  // namespace pellix::tools
