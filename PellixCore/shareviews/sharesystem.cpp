/*
 * Gives the share screens their clipboard and link handling. Copying and its delayed clearing go
 * straight to SecretClipboard, while pasting and key removal are answered here, with nullopt for
 * input that can't be used.
 */
#include "shareviews/sharesystem.h"

#include "viewsupport/secretclipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace pellix::shareviews::ShareSystem {

void setClearScheduler(ClearScheduler s) { viewsupport::SecretClipboard::setClearScheduler(std::move(s)); }

void copy(const QString &text) { viewsupport::SecretClipboard::copy(text); }

std::optional<QString> pasted() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

std::optional<QString> withoutKey(const QString &link, const share::ShareLinks &links) {
    const auto parsed = links.parse(link);
    if (!parsed.valid)
        return std::nullopt;
    // Rebuilt from the parsed id alone, so nothing else of the given text carries over.
    return links.withoutKey(parsed.valid->id);
}

}  // namespace pellix::shareviews::ShareSystem
