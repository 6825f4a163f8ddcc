#pragma once

#include "Pellix_Mac/help/helpcapabilities.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace pellix::help {

// The tips window, the welcome panel and the guide read their rows here, filtered by what the
// root wired.
class HelpScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QVariantList toolCards READ toolCards CONSTANT)
    Q_PROPERTY(QVariantList tipSections READ tipSections NOTIFY tipSectionsChanged)
    Q_PROPERTY(QVariantList welcomeChips READ welcomeChips CONSTANT)
    Q_PROPERTY(QVariantList guideTopics READ guideTopics NOTIFY guideTopicsChanged)
    Q_PROPERTY(QString privacySummary READ privacySummary CONSTANT)
public:
    explicit HelpScreens(HelpCapabilities capabilities, QObject *parent = nullptr)
        : QObject(parent), m_capabilities(std::move(capabilities)) {}
    const HelpCapabilities &capabilities() const { return m_capabilities; }
    QVariantList toolCards() const;
    QVariantList tipSections() const;
    QVariantList welcomeChips() const;
    QVariantList guideTopics() const;
    QString privacySummary() const;
    // A capability that changes while running (the always-on agents' visibility, share links'
    // availability) changed.
    void refreshGuide() {
        Q_EMIT tipSectionsChanged();
        Q_EMIT guideTopicsChanged();
    }

Q_SIGNALS:
    void guideTopicsChanged();
    void tipSectionsChanged();

private:
    HelpCapabilities m_capabilities;
};

}  // namespace pellix::help
