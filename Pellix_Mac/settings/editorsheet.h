#pragma once

#include <QObject>

namespace pellix::settings {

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
