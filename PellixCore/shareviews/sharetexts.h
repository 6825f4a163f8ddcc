#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pellix::shareviews {

// The share texts for QML: the static ones by key, the formatted ones the screens draw.
class ShareTexts final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // The empty text for an unknown key.
    Q_INVOKABLE QString text(const QString &key) const;
    Q_INVOKABLE QString expiryOption(int days) const;
    Q_INVOKABLE QString messageCount(int count) const;
    Q_INVOKABLE QString includeLabel(const QString &what) const;
    Q_INVOKABLE QString maskLabel(const QString &kindName) const;
    Q_INVOKABLE QString keepLabel(const QString &kindName) const;
};

}  // namespace pellix::shareviews
