#pragma once

#include "Pellix_Mac/dataportability/dataportabilityservices.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

namespace pellix::dataportability {

// A progress sink for a screen: each report, from whatever thread, crosses to the main thread
// as its own small event and is applied only while the screen still exists; apply decides
// whether the screen still wants it.
template <class Apply>
ProgressSink progressTo(QObject *screen, Apply apply) {
    QPointer<QObject> weak(screen);
    return [weak, apply](const backup::BackupProgress &progress) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, apply, progress] {
                if (weak) apply(progress);
            },
            Qt::QueuedConnection);
    };
}

// "pellix-backup-" or "pellix-obsidian-" and an upper-case UUID, made 0700 below parent.
QString makeWorkingFolder(const QString &parent, const QString &prefix);
// Removes the working folders of that prefix below parent (a crash left them).
void removeWorkingFolders(const QString &parent, const QString &prefix);

}  // namespace pellix::dataportability
