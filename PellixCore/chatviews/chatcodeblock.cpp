#include "chatviews/chatcodeblock.h"

#include "viewsupport/setifchanged.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

namespace pellix::chatviews {

void announceForAccessibility(const QString &text) {
    // Qt 6.4 has no announcement event: a name change on the focused window is what screen
    // readers pick up; without an assistive technology nothing happens.
    if (!QAccessible::isActive()) return;
    if (QObject *focus = QGuiApplication::focusObject()) {
        focus->setProperty("accessibleAnnouncement", text);
        QAccessibleEvent event(focus, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

ChatCodeBlock::ChatCodeBlock(std::optional<QString> language, QString code, QObject *parent)
    : QObject(parent), m_language(std::move(language)), m_code(std::move(code)) {}

void ChatCodeBlock::copy() {
    if (auto *clipboard = QGuiApplication::clipboard()) clipboard->setText(m_code);
    if (m_announcer) m_announcer(QStringLiteral("Code copied"));
    setCopied(true);
    QTimer::singleShot(m_confirmationMs, this, [this] { setCopied(false); });
}

void ChatCodeBlock::setCopied(bool copied) {
    if (viewsupport::setIfChanged(m_copied, copied)) Q_EMIT copiedChanged();
}

}  // namespace pellix::chatviews
