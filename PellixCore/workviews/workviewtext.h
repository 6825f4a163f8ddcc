#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace pellix::workviews {

// What the shared Work rows and cards show for the strings run records carry: texts, tones,
// symbols and the diff's tinted lines. Pure functions, for QML and tests alike.
class WorkViewText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString approvalNeeded READ approvalNeeded CONSTANT)
    Q_PROPERTY(QString approveTitle READ approveTitle CONSTANT)
    Q_PROPERTY(QString denyTitle READ denyTitle CONSTANT)
    Q_PROPERTY(QVariantMap copy READ copy CONSTANT)

public:
    using QObject::QObject;

    // An unknown or empty state reads "Unknown" in the info tone.
    Q_INVOKABLE static QString stateText(const QString &rawState);
    Q_INVOKABLE static QString stateTone(const QString &rawState);
    Q_INVOKABLE static QString stepStatusText(const QString &status);
    Q_INVOKABLE static QString stepSymbol(const QString &status);
    Q_INVOKABLE static QString stepColor(const QString &status);  // a PelColor token
    Q_INVOKABLE static QString stepAccessibleName(const QString &title, const QString &status);
    // One row per line feed-separated piece (a CR before the line feed dropped): {text, tint};
    // tint is a PelColor token or "".
    Q_INVOKABLE static QVariantList diffRows(const QString &text);
    Q_INVOKABLE static QString diffAccessibleName(const QString &text);

    static QString approvalNeeded();
    static QString approveTitle();
    static QString denyTitle();
    // The fixed texts of the detail pane and the changes column, by name.
    static QVariantMap copy();
};

}  // namespace pellix::workviews
