#include "viewsupport/secretclipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace pellix::viewsupport::SecretClipboard {

namespace {
using namespace std::chrono_literals;

// What the last copy left; one copy at a time, since a later copy replaces the item.
struct LastCopy {
    quint64 generation = 0;
    bool changedSince = false;
    QPointer<QMimeData> item;  // the clipboard deletes it when anything replaces it
    QMetaObject::Connection watch;
};

LastCopy &lastCopy() {
    static LastCopy last;
    return last;
}

ClearScheduler &scheduler() {
    static ClearScheduler s;
    return s;
}

// Platforms whose clipboard answers ownership; elsewhere ownsClipboard() is always false.
bool answersOwnership() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

void clearIfStillOurs(quint64 generation) {
    auto &last = lastCopy();
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || generation != last.generation || last.changedSince || !last.item)
        return;
    if (clipboard->mimeData(QClipboard::Clipboard) != last.item.data())
        return;
    if (answersOwnership() && !clipboard->ownsClipboard())
        return;
    QObject::disconnect(last.watch);
    clipboard->clear(QClipboard::Clipboard);
}
}  // namespace

void setClearScheduler(ClearScheduler s) { scheduler() = std::move(s); }

void copy(const QString &text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    auto &last = lastCopy();
    QObject::disconnect(last.watch);
    auto *item = new QMimeData;
    item->setText(text);
    item->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    clipboard->setMimeData(item, QClipboard::Clipboard);
    last.generation += 1;
    last.changedSince = false;
    last.item = item;
    // Connected after the write, so only later changes count.
    last.watch = QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, [] { lastCopy().changedSince = true; });
    const quint64 generation = last.generation;
    auto job = [generation] { clearIfStillOurs(generation); };
    if (scheduler())
        scheduler()(std::move(job));
    else
        QTimer::singleShot(60s, clipboard, std::move(job));
}

}  // namespace pellix::viewsupport::SecretClipboard
