#pragma once

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QUrl>

#include <memory>

namespace pellix::test {

// A QML text made in the view's root context and shown in the view (at the text's own size
// unless told otherwise). The component outlives its object (members go in reverse order);
// neither belongs to the view.
struct InlineScreen {
    std::unique_ptr<QQmlComponent> component;
    std::unique_ptr<QObject> root;

    enum class Size { root, view };
    InlineScreen(QQuickView &view, const QByteArray &qml, const QUrl &url, Size size = Size::root)
        : component(std::make_unique<QQmlComponent>(view.engine())) {
        component->setData(qml, url);
        root.reset(component->create(view.rootContext()));
        if (!root) return;
        if (size == Size::root) view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setContent(QUrl(), component.get(), root.get());
        view.show();
    }
    QQuickItem *item() const { return qobject_cast<QQuickItem *>(root.get()); }
    QString errorString() const { return component->errorString(); }
};

}  // namespace pellix::test
