// A process that restores a backup by replace into a store and kills itself with SIGKILL at a
// chosen point: "save:N" inside the N-th save of chats or messages (the held transaction open,
// that save's rows written), "page:N" after the N-th page, "last" after the last page (only the
// checks and the COMMIT left), "none" to finish. Exits 0 after a restore, 1 after a failure.
#include "backup/backuparchive.h"
#include "backup/restoredriver.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/writehook.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

using namespace pellix;

namespace {

class KillingHook final : public store::WriteHook {
public:
    explicit KillingHook(int killAtSave) : m_killAt(killAtSave) {
        for (const auto *entity : {&store::ChatMessage::description(), &store::ChatThread::description()})
            for (size_t i = 0; i < entity->fields.size(); ++i)
                if (entity->fields[i].name == QLatin1String("id")) m_watches.push_back({entity, {int(i)}});
    }
    const std::vector<store::WriteWatch> &watches() const override { return m_watches; }
    std::unique_ptr<store::WriteObserver> makeObserver() override {
        struct Observer final : store::WriteObserver {
            int killAt;
            int *saves;
            std::expected<void, QString> willCommit(sqlite3 *, const std::vector<store::RowWrite> &writes) override {
                if (!writes.empty() && ++*saves == killAt) std::raise(SIGKILL);
                return {};
            }
        };
        auto observer = std::make_unique<Observer>();
        observer->killAt = m_killAt;
        observer->saves = &m_saves;
        return observer;
    }

private:
    int m_killAt;
    int m_saves = 0;
    std::vector<store::WriteWatch> m_watches;
};

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) return 2;
    const QString storePath = QString::fromLocal8Bit(argv[1]), file = QString::fromLocal8Bit(argv[2]);
    const QString at = QString::fromLocal8Bit(argv[3]);
    auto container = store::ModelContainer::open(storePath);
    if (!container) return 1;
    int killAtSave = -1, killAtPage = -1;
    if (at.startsWith(QLatin1String("save:"))) killAtSave = at.mid(5).toInt();
    if (at.startsWith(QLatin1String("page:"))) killAtPage = at.mid(5).toInt();
    auto registration = (*container)->addWriteHook(std::make_shared<KillingHook>(killAtSave));
    backup::RestoreRequest request;
    request.container = *container;
    request.options.mode = backup::RestoreMode::replace;
    int pages = 0;
    qint64 total = 0;
    request.progress = [&](const backup::BackupProgress &p) { total = p.total; };
    request.afterPage = [&](backup::BackupTable, qint64 completed) {
        ++pages;
        if (pages == killAtPage || (at == QLatin1String("last") && completed >= total)) std::raise(SIGKILL);
    };
    try {
        auto archive = backup::BackupArchive::open(file, std::nullopt);
        auto result = backup::BackupRestore::restoreNow(archive, request);
        if (!result) std::fprintf(stderr, "%s\n", qPrintable(result.error().message()));
        return result ? 0 : 1;
    } catch (const backup::BackupError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
}
