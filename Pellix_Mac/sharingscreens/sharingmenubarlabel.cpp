/*
 * Keeps the tray icon and its tooltip in step with model sharing. Each change of the sharing model
 * runs refresh, which compares whether sharing is on with what was last shown and hands a new icon
 * and text to the given callback when they differ. Separately, the first display of the tray
 * triggers the stored launch preference, once per object.
 */
#include "Pellix_Mac/sharingscreens/sharingmenubarlabel.h"

#include "Pellix_Mac/sharingscreens/handoffsharingmodel.h"
#include "Pellix_Mac/sharingscreens/sharingscreenscopy.h"

#include "design/pelsymbols.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace pellix::sharingscreens {

SharingMenuBarLabel::SharingMenuBarLabel(HandoffSharingModel *sharing, Apply apply, QObject *parent)
    : QObject(parent), m_sharing(sharing), m_apply(std::move(apply)) {
    if (m_sharing) connect(m_sharing, &HandoffSharingModel::changed, this, &SharingMenuBarLabel::refresh);
    // Applies the idle or sharing look at once, without waiting for a first change.
    refresh();
}

QString SharingMenuBarLabel::symbolName() const {
    return m_sharing && m_sharing->isOn() ? QStringLiteral("dot.radiowaves.left.and.right") : QStringLiteral("sparkles");
}

QString SharingMenuBarLabel::toolTip() const {
    return m_sharing && m_sharing->isOn() ? SharingScreensCopy::traySharing() : SharingScreensCopy::trayIdle();
}

void SharingMenuBarLabel::firstDisplayed() {
    if (m_displayed) return;
    m_displayed = true;
    if (m_sharing) m_sharing->applyLaunchPreference();
}

void SharingMenuBarLabel::refresh() {
    const bool on = m_sharing && m_sharing->isOn();
    // Moving from off to starting leaves isOn false, so nothing is redrawn. m_appliedOnce lets the
    // first call through, when both flags may be false.
    if (m_appliedOnce && on == m_shownOn) return;
    m_appliedOnce = true;
    m_shownOn = on;
    if (m_apply) m_apply(symbolIcon(symbolName()), toolTip());
}

QIcon SharingMenuBarLabel::symbolIcon(const QString &systemName) {
    const QString glyph = design::PelSymbols::glyph(systemName);
    // Without a glyph or the font, the application icon stands in, so the tray item doesn't depend
    // on the font.
    if (glyph.isEmpty() || !design::PelSymbols::loadFont()) return QGuiApplication::windowIcon();
    QIcon icon;
    for (const int size : {16, 22, 32, 48}) {
        QPixmap picture(size, size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        QFont font(design::PelSymbols::fontFamily());
        font.setPixelSize(size);
        painter.setFont(font);
        painter.setPen(QGuiApplication::palette().color(QPalette::WindowText));
        painter.drawText(picture.rect(), Qt::AlignCenter, glyph);
        // Drawing must end before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(picture);
    }
    return icon;
}

}  // namespace pellix::sharingscreens
