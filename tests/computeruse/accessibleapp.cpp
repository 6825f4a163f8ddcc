// A small application for the accessibility tests: a few controls whose changes it reports on
// standard output, one line each.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

// The flush matters when the output is a pipe: it is then buffered in blocks, and a reader waiting
// for a line would not get it until the buffer fills or the program ends.
static void report(const QString &line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    // Read after QApplication is built, because its constructor removes the Qt options it knows
    // from argc and argv. What is left as the first argument names the application, so a test can
    // choose the name it looks for.
    QApplication::setApplicationName(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Pellix Test App"));
    QApplication::setDesktopFileName(QStringLiteral("org.pellix.TestApp"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Test window"));
    auto *layout = new QVBoxLayout(&window);
    auto *menuBar = new QMenuBar(&window);
    QMenu *file = menuBar->addMenu(QStringLiteral("File"));
    QObject::connect(file->addAction(QStringLiteral("Save As…")), &QAction::triggered, [] { report(QStringLiteral("menu save-as")); });
    layout->setMenuBar(menuBar);

    auto *press = new QPushButton(QStringLiteral("Press me"));
    QObject::connect(press, &QPushButton::clicked, [] { report(QStringLiteral("pressed")); });
    auto *disabled = new QPushButton(QStringLiteral("Unavailable"));
    disabled->setEnabled(false);
    auto *name = new QLineEdit;
    name->setAccessibleName(QStringLiteral("Name"));
    QObject::connect(name, &QLineEdit::textChanged, [](const QString &t) { report(QStringLiteral("name=") + t); });
    auto *secret = new QLineEdit;
    secret->setAccessibleName(QStringLiteral("Secret"));
    secret->setEchoMode(QLineEdit::Password);
    // A masked field that already holds text. It has no change handler, so its content never goes
    // to standard output.
    secret->setText(QStringLiteral("hunter2"));
    auto *count = new QSpinBox;
    count->setAccessibleName(QStringLiteral("Count"));
    count->setRange(0, 100);
    QObject::connect(count, &QSpinBox::valueChanged, [](int v) { report(QStringLiteral("count=") + QString::number(v)); });
    auto *items = new QListWidget;
    items->setAccessibleName(QStringLiteral("Items"));
    for (int i = 0; i < 200; ++i) items->addItem(QStringLiteral("Item %1").arg(i));
    // Done before the handler below is connected, so this jump itself is not reported.
    items->scrollToBottom();
    QObject::connect(items->verticalScrollBar(), &QScrollBar::valueChanged,
                     [](int v) { report(QStringLiteral("scrolled=") + QString::number(v)); });
    // The casts give the list one element type. Adding a widget to the layout makes the window its
    // parent, which then deletes it.
    for (QWidget *w : {static_cast<QWidget *>(press), static_cast<QWidget *>(disabled), static_cast<QWidget *>(name),
                       static_cast<QWidget *>(secret), static_cast<QWidget *>(count), static_cast<QWidget *>(items)})
        layout->addWidget(w);

    window.setGeometry(40, 40, 400, 500);
    window.show();
    window.activateWindow();
    // winId() creates the native window if needed, so the id printed is usable by the reader.
    report(QStringLiteral("window ") + QString::number(window.winId()));
    return app.exec();
}
