#include "chatviews/chatcodeblock.h"
#include "chatviews/chatmarkdownmessage.h"
#include "chatviews/compactionviews.h"
#include "chatviews/variantswitcher.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"

#include "support/testsupport.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ChatViewsPlugin)

using namespace pellix;
using namespace pellix::chatviews;
using namespace std::chrono_literals;

namespace {

const char *kReply = R"(# Planning the release

Here is a summary of what changed, with the cost formula $c = n \cdot p$ inline.

## Steps

1. Build the **release** branch.
2. Run the *full* test suite.
3. Tag it with `v2.1`.

- [x] Notes written
- [ ] Announcement sent

> The old installer stays available
> for one more month.

| Item | Count | Price |
|:-----|:-----:|------:|
| Licences | 12 | $40 |
| Support | 1 | $99 |
| Training | 3 | $15 |

```python
def total(items):
    return sum(i.count * i.price for i in items)  # a long line that does not wrap but scrolls sideways instead
```

$$\sum_{i=1}^{n} c_i$$

That is all for now.
)";

const char *kScreen = R"(
import QtQuick
import Pel
import Pellix.ChatViews
Rectangle {
    id: screen
    width: 560
    height: column.implicitHeight + 32
    color: PelColor.surfaceCanvas
    Column {
        id: column
        x: 16; y: 16
        width: parent.width - 32
        spacing: 12
        CompactionBanner { width: column.width; compaction: compactionViews }
        ChatMarkdownBlocks { objectName: "reply"; width: column.width; blocks: message.blocks }
        VariantSwitcherView { switcher: variants }
    }
}
)";

// Delegates and loaded items hang in the visual tree, not always in the object tree.
QQuickItem *findItem(QQuickItem *root, const QString &name) {
    if (root->objectName() == name) return root;
    for (auto *child : root->childItems())
        if (auto *found = findItem(child, name)) return found;
    return nullptr;
}

}  // namespace

TEST(ChatViewsScreen, ALongReplyInLightAndDark) {
    design::PelTheme theme(nullptr, nullptr);
    theme.setReduceMotionSetting(QStringLiteral("on"));
    design::PelTheme::provide(&theme);

    ChatMarkdownBlockCache cache;
    ChatMarkdownMessage message(QString::fromUtf8(kReply), false, MarkdownParsing::standard(), &cache);
    VariantSwitcher variants;
    variants.setCount(3);
    variants.setIndex(2);
    CompactionViews compaction;
    compaction.setRunning(true);
    compaction.setModel(QStringLiteral("gpt-4.1"));
    compaction.setMessageCount(37);
    compaction.setNotice(QStringLiteral("Couldn't summarise the earlier messages (the server timed out). Only the "
                                        "most recent ones were sent this time."));
    int dismissed = 0;
    QObject::connect(&compaction, &CompactionViews::dismissNotice, [&] { ++dismissed; });

    QQuickView view;
    design::installDesign(*view.engine());
    view.rootContext()->setContextProperty(QStringLiteral("message"), &message);
    view.rootContext()->setContextProperty(QStringLiteral("variants"), &variants);
    view.rootContext()->setContextProperty(QStringLiteral("compactionViews"), &compaction);
    QQmlComponent component(view.engine());
    component.setData(kScreen, QUrl(QStringLiteral("qrc:/screen.qml")));
    std::unique_ptr<QObject> root(component.create(view.rootContext()));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *item = qobject_cast<QQuickItem *>(root.get());
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setContent(QUrl(), &component, root.get());
    view.show();
    pellix::test::runUntil([] { return false; }, 300ms);

    for (const char *name : {"code-block", "code-copy", "markdown-table", "variant-switcher", "variant-previous",
                             "variant-next", "variant-label", "compaction-running", "compaction-notice", "math-source"})
        EXPECT_TRUE(findItem(item, QString::fromLatin1(name))) << name;
    QTemporaryDir temp;
    const QString out = qEnvironmentVariableIsSet("PELLIX_SHOTS_DIR") ? qEnvironmentVariable("PELLIX_SHOTS_DIR")
                                                                      : temp.path();
    QDir().mkpath(out);
    for (const char *scheme : {"light", "dark"}) {
        theme.setColorSchemeSetting(QString::fromLatin1(scheme));
        pellix::test::runUntil([] { return false; }, 200ms);
        auto grab = item->grabToImage();
        ASSERT_TRUE(grab);
        bool ready = false;
        QObject::connect(grab.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
        ASSERT_TRUE(pellix::test::runUntil([&] { return ready; }, 5s));
        const QImage image = grab->image();
        EXPECT_GT(image.height(), 600);  // every block laid out, none collapsed
        const QString file = QDir(out).filePath(QStringLiteral("chat-reply-%1.png").arg(QString::fromLatin1(scheme)));
        EXPECT_TRUE(image.save(file)) << file.toStdString();
    }

    auto *copy = findItem(item, QStringLiteral("code-copy"));
    ASSERT_TRUE(copy);
    QMetaObject::invokeMethod(copy, "clicked");
    auto *code = findItem(item, QStringLiteral("code-block"));
    EXPECT_TRUE(code->property("block").value<ChatCodeBlock *>()->copied());
    QMetaObject::invokeMethod(findItem(item, QStringLiteral("compaction-dismiss")), "clicked");
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(findItem(item, QStringLiteral("variant-next"))->isEnabled());
    variants.setIndex(3);
    EXPECT_FALSE(findItem(item, QStringLiteral("variant-next"))->isEnabled());
    variants.setIndex(2);

}
