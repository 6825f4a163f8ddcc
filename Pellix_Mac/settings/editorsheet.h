#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pellix::settings {

// What every editor sheet of the settings has alike: its error line, Cancel, and the two endings
// of a save.
class EditorSheet : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
public:
    using QObject::QObject;
    QString errorText() const { return m_error; }
    // Closes the sheet and writes nothing.
    Q_INVOKABLE void cancel() { Q_EMIT dismissed(); }

Q_SIGNALS:
    void changed();
    void dismissed();

protected:
    // The error shown and the sheet left open: false.
    bool fail(const QString &text) {
        m_error = text;
        Q_EMIT changed();
        return false;
    }
    // The error gone and the sheet closed: true.
    bool saved() {
        m_error.clear();
        Q_EMIT changed();
        Q_EMIT dismissed();
        return true;
    }

private:
    QString m_error;
};

// Hands out an editor sheet that list owns until the sheet is dismissed (saved or cancelled);
// then the list reads its rows again.
template <typename List, typename Editor>
Editor *ownedUntilDismissed(List *list, Editor *editor) {
    QObject::connect(editor, &Editor::dismissed, list, [list, editor] {
        editor->deleteLater();
        list->reload();
    });
    return editor;
}

}  // namespace pellix::settings
