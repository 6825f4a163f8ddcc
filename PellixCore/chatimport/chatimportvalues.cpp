/*
 * Turns import sources into their stored, displayed and folder texts and back, and gives each
 * import error its message. The stored form and the label are separate strings, so wording can
 * change without touching saved values.
 */
#include "chatimport/chatimportvalues.h"

#include "chatimport/chatimportcopy.h"

namespace pellix::chatimport {

QString rawValue(ImportSource source) {
    // Anything but chatgpt becomes "claude", here and in label, so a third source would need its
    // own case in both.
    return source == ImportSource::chatgpt ? QStringLiteral("chatgpt") : QStringLiteral("claude");
}

std::optional<ImportSource> importSourceFromRaw(const QString &raw) {
    for (ImportSource s : allImportSources())
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

QList<ImportSource> allImportSources() { return {ImportSource::chatgpt, ImportSource::claude}; }

QString label(ImportSource source) {
    return source == ImportSource::chatgpt ? QStringLiteral("ChatGPT") : QStringLiteral("Claude");
}

QString folder(ImportSource source) { return QStringLiteral("Imported from ") + label(source); }

ImportError::ImportError(Kind kind, QString reason) : m_kind(kind), m_reason(std::move(reason)) {
    // Built once the kind and reason are set, because what() hands out a pointer into this string
    // and must not allocate.
    m_what = errorDescription().toStdString();
}

QString ImportError::errorDescription() const {
    switch (m_kind) {
    case Kind::unsafeArchive: return ChatImportCopy::unsafeArchive(m_reason);
    case Kind::notAChatExport: return ChatImportCopy::notAChatExport();
    case Kind::tooLarge: return ChatImportCopy::tooLarge();
    case Kind::noConversations: return ChatImportCopy::noConversations();
    case Kind::cancelled: return ChatImportCopy::cancelled();
    }
    return {};
}

}  // namespace pellix::chatimport
