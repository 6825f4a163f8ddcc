// The projects column over a runtime on the real engine and store.
#include "chatviews/rowsmodel.h"
#include "design/peldesignmodule.h"
#include "work/workenginesupport.h"
#include "workruntime/workruntime.h"
#include "workviews/workprojectscolumn.h"
#include "workviews/worknewprojectsheet.h"
#include "workviews/workfolderpicker.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

using namespace pellix;
using namespace pellix::work::test;
using namespace pellix::workviews;

namespace {

// Puts a column model on top of a runtime built from the fixture's services. Tests change projects
// through one and read them through the other, so both must hold the same runtime.
class ProjectsColumn : public EngineFixture {
public:
    void SetUp() override {
        EngineFixture::SetUp();
        workruntime::WorkRuntime::Services s;
        s.engine = engine;
        s.store = store;
        s.access = access;
        s.defaults = defaults;
        runtime = std::make_shared<workruntime::WorkRuntime>(std::move(s));
        runtime->applyGate();
        column = std::make_unique<WorkProjectsColumnModel>(runtime);
    }
    // One text per row, in row order, so comparing with a whole list also checks the number and
    // order of the rows.
    QStringList field(const char *name) const {
        QStringList out;
        for (const auto &r : column->rows().rows()) out << r.value(QString::fromLatin1(name)).toString();
        return out;
    }
    std::shared_ptr<workruntime::WorkRuntime> runtime;
    std::unique_ptr<WorkProjectsColumnModel> column;
};

// Items by name down the visual tree: a view's delegates are its children there only.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out) {
    // The root is tested too, then its children depth first.
    if (item->objectName() == name) out.append(item);
    for (auto *child : item->childItems()) collect(child, name, out);
}
QList<QQuickItem *> named(QQuickItem *root, const char *name) {
    QList<QQuickItem *> out;
    collect(root, QString::fromLatin1(name), out);
    return out;
}

}  // namespace

TEST_F(ProjectsColumn, RowsCountFoldersAndRunsAndDeletingAsksFirst) {
    client->replies.push_front(textReply(QStringLiteral("1. Read")));
    runtime->startRun(QStringLiteral("Read"), QStringLiteral("scripted"), QStringLiteral("m"), model());
    ASSERT_TRUE(waitFor(runtime->selectedRunId().value_or(QString()), work::WorkRunState::planReady));
    const auto empty = runtime->createProject(QStringLiteral("Empty"), {});
    runtime->addFolder(empty.id, tree.path(QStringLiteral("b")));
    const auto bare = runtime->createProject(QStringLiteral("Bare"), {});
    EXPECT_EQ(field("name"), (QStringList{"Project", "Empty", "Bare"}));
    // Each count picks its own form: 1 takes the singular, 0 and 2 the plural. Project has the
    // fixture's 2 folders and the run started above; Empty has the one folder added after it was
    // created.
    EXPECT_EQ(field("subtitle"), (QStringList{QStringLiteral("2 folders \u00B7 1 run"), QStringLiteral("1 folder \u00B7 0 runs"),
                                              QStringLiteral("0 folders \u00B7 0 runs")}));
    // Creating a project selects it. The deletion below therefore removes the selected project,
    // which forces a new selection.
    EXPECT_EQ(column->selectedProjectId(), bare.id);

    column->askToDelete(bare.id);
    EXPECT_TRUE(column->confirmingDelete());
    column->cancelDelete();
    EXPECT_FALSE(column->confirmingDelete());
    EXPECT_EQ(runtime->projects().size(), 3u) << "dismissing deletes nothing";
    column->askToDelete(bare.id);
    column->confirmDelete();
    EXPECT_FALSE(column->confirmingDelete());
    EXPECT_EQ(field("name"), (QStringList{"Project", "Empty"}));
    EXPECT_EQ(column->selectedProjectId(), project.id) << "the first project left is selected";
    column->askToDelete(project.id);
    column->confirmDelete();
    EXPECT_TRUE(runtime->runs().empty()) << "its runs went with it";
    column->askToDelete(QStringLiteral("nobody"));
    EXPECT_FALSE(column->confirmingDelete());
}

TEST_F(ProjectsColumn, TheColumnRendersItsRowsPlainAndOffersNoShareSwitchWithoutAChannel) {
    runtime->createProject(QStringLiteral("<b>Docs</b>"), {});
    QQmlEngine qml;
    design::installDesign(qml);
    QQuickWindow window;
    QQmlComponent component(&qml, QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Work/qml/WorkProjectsColumn.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The unique_ptr owns the item; setParentItem() below sets just the visual parent. Being
    // declared after the engine and the window, the item is destroyed before both.
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{"column", QVariant::fromValue(column.get())}, {"width", 320}, {"height", 480}})));
    ASSERT_TRUE(item) << component.errorString().toStdString();
    item->setParentItem(window.contentItem());
    window.resize(320, 480);
    window.show();
    auto *list = item->findChild<QQuickItem *>(QStringLiteral("work.projects"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->property("count").toInt(), 2);
    // Delegates can appear later than the count is known, so events run until both names exist.
    // The tree is searched anew on each pass.
    ASSERT_TRUE(pellix::test::runUntil([&] { return named(item.get(), "work.project.name").size() == 2; }));
    QStringList names, formats;
    for (auto *t : named(item.get(), "work.project.name")) {
        names << t->property("text").toString();
        formats << QString::number(t->property("textFormat").toInt());
    }
    // The order of a view's child items need not be the order of its rows, hence contains().
    EXPECT_TRUE(names.contains(QStringLiteral("<b>Docs</b>")));
    // The expected list repeats PlainText once per format found, so a single delegate with another
    // format fails it.
    EXPECT_EQ(formats, QStringList(formats.size(), QString::number(int(Qt::PlainText))));
    const auto shareCard = named(item.get(), "work.shareCard");
    ASSERT_EQ(shareCard.size(), 1);
    EXPECT_FALSE(shareCard.front()->isVisible());
    auto *newButton = item->findChild<QQuickItem *>(QStringLiteral("work-new-project"));
    ASSERT_TRUE(newButton);
    QMetaObject::invokeMethod(newButton, "clicked");
    EXPECT_TRUE(column->showingNew());
    QQuickItem *create = nullptr;
    // The search starts at the window's content item because the sheet need not sit inside the
    // column item. The pointer stays null until a pass finds the button.
    ASSERT_TRUE(pellix::test::runUntil([&] {
        const auto found = named(window.contentItem(), "work-create-project");
        create = found.isEmpty() ? nullptr : found.front();
        return create != nullptr;
    }));
    EXPECT_FALSE(create->isEnabled()) << "no folder yet";
    qobject_cast<WorkNewProjectSheetModel *>(column->newProjectSheet())->addFolders({QUrl::fromLocalFile(tree.path(QStringLiteral("a")))});
    EXPECT_TRUE(create->isEnabled());
    // The portal's several folders of one pick all reach the sheet.
    const auto sheetItem = named(window.contentItem(), "work.newProjectSheet");
    ASSERT_EQ(sheetItem.size(), 1);
    auto *picker = sheetItem.front()->findChild<WorkFolderPicker *>();
    ASSERT_TRUE(picker);
    tree.mkdir(QStringLiteral("p1"));
    tree.mkdir(QStringLiteral("p2"));
    // Emitting the signal by hand delivers a pick of two folders without a dialog. Folder a is
    // already in the sheet, so 3 rows must appear.
    Q_EMIT picker->chosen({QUrl::fromLocalFile(tree.path(QStringLiteral("p1"))), QUrl::fromLocalFile(tree.path(QStringLiteral("p2")))});
    ASSERT_TRUE(pellix::test::runUntil([&] { return named(window.contentItem(), "work.newProject.folder").size() == 3; }));
    window.resize(640, 520);  // the sheet is wider than the column
    // The condition is never met, so this runs events for the full 150 ms, giving the resize time
    // to be drawn before the grab.
    pellix::test::runUntil([] { return false; }, std::chrono::milliseconds(150));
    // PELLIX_SHOTS_DIR comes first, then PELLIX_DATA_ROOT, then the temp folder. A default applies
    // when a variable is unset, not when it is set to empty text. The folder must exist, as save()
    // does not create it and returns false.
    const QString shots = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    EXPECT_TRUE(window.grabWindow().save(QDir(shots).filePath(QStringLiteral("work-new-project-sheet.png"))));
    QMetaObject::invokeMethod(create, "clicked");
    EXPECT_FALSE(column->showingNew());
    EXPECT_EQ(list->property("count").toInt(), 3);
}

TEST_F(ProjectsColumn, TheNewProjectSheetFillsTheNameFromTheFirstFolderAndCreatesOnlyWithOne) {
    tree.mkdir(QStringLiteral("x/Docs"));
    tree.mkdir(QStringLiteral("y/Plans"));
    const QUrl docs = QUrl::fromLocalFile(tree.path(QStringLiteral("x/Docs")));
    const QUrl plans = QUrl::fromLocalFile(tree.path(QStringLiteral("y/Plans")));
    column->setShowingNew(true);
    auto *sheet = qobject_cast<WorkNewProjectSheetModel *>(column->newProjectSheet());
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->canCreate());
    // The model refuses on its own and returns false, so the rule does not rest on the disabled
    // button alone.
    EXPECT_FALSE(sheet->create());
    EXPECT_EQ(runtime->projects().size(), 1u);

    sheet->addFolders({docs});
    EXPECT_EQ(sheet->name(), QStringLiteral("Docs"));
    // An emptied name may be filled again by the next pick. Docs is already listed, so that pick
    // adds just Plans, behind it.
    sheet->setName(QString());
    sheet->addFolders({plans, docs});
    EXPECT_EQ(sheet->folderPaths(), (QStringList{docs.toLocalFile(), plans.toLocalFile()})) << "each folder once";
    EXPECT_EQ(sheet->name(), QStringLiteral("Docs")) << "from the first folder, not the one just chosen";
    // Two spaces are not empty, so adding folders leaves them alone. create() does count them as
    // no name and falls back to Untitled project.
    sheet->setName(QStringLiteral("  "));
    sheet->addFolders({});
    EXPECT_EQ(sheet->name(), QStringLiteral("  ")) << "a typed name stays";
    ASSERT_TRUE(sheet->create());
    ASSERT_EQ(runtime->projects().size(), 2u);
    EXPECT_EQ(runtime->projects().back().name, QStringLiteral("Untitled project"));
    EXPECT_EQ(runtime->projects().back().folders.size(), 2u);
    EXPECT_EQ(column->selectedProjectId(), runtime->projects().back().id);

    column->setShowingNew(false);
    // Closing drops the sheet model, so the pointer taken before must not be used again and is
    // fetched anew after reopening.
    EXPECT_FALSE(column->newProjectSheet());
    column->setShowingNew(true);
    sheet = qobject_cast<WorkNewProjectSheetModel *>(column->newProjectSheet());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->name().isEmpty() && sheet->folderPaths().isEmpty()) << "the sheet opens empty each time";
}
