#pragma once

#include "store/appgroupstoremigration.h"
#include "store/pellixmodelcontainerfactory.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <set>

namespace pellix::store::test {

// The real file system under a temporary root, recording what it is asked to do and failing
// where a test says so.
class ScriptedFileManager : public LocalStoreFileManager {
public:
    explicit ScriptedFileManager(const QString &root) : m_root(root) {}

    QString root() const { return m_root; }
    QString support() const { return QDir(m_root).filePath(QStringLiteral("support")); }
    QString own() const { return QDir(support()).filePath(QStringLiteral("Pellix")); }
    QString shared() const { return QDir(m_root).filePath(QStringLiteral("shared")); }

    bool hasSharedContainer = true;
    bool failProbeWrite = false;
    QString failCopyEnding;     // copyItem/copyStore of a source ending so fails
    bool failMove = false;
    std::set<QString> failCreate;

    QStringList operations() const {
        std::lock_guard g(m_mutex);
        return m_ops;
    }

    QString applicationSupportFolder() override { return support(); }
    std::optional<QString> sharedContainerFolder() override {
        if (!hasSharedContainer) return std::nullopt;
        return shared();
    }
    bool createFolder(const QString &path) override {
        if (failCreate.contains(path)) return false;
        return LocalStoreFileManager::createFolder(path);
    }
    bool writeFile(const QString &path, const QByteArray &data) override {
        note(QStringLiteral("write ") + QFileInfo(path).fileName().left(12));
        if (failProbeWrite) return false;
        return LocalStoreFileManager::writeFile(path, data);
    }
    bool copyItem(const QString &from, const QString &to) override {
        note(QStringLiteral("copy ") + QFileInfo(from).fileName());
        if (!failCopyEnding.isEmpty() && from.endsWith(failCopyEnding)) return false;
        return LocalStoreFileManager::copyItem(from, to);
    }
    bool copyStore(const QString &from, const QString &to) override {
        note(QStringLiteral("copyStore ") + QFileInfo(from).fileName() + QStringLiteral(" -> ") +
             (QFileInfo(to).fileName().startsWith(QStringLiteral("default.store.copying-")) ? QStringLiteral("temporary")
                                                                                           : QFileInfo(to).fileName()));
        if (!failCopyEnding.isEmpty() && from.endsWith(failCopyEnding)) return false;
        return LocalStoreFileManager::copyStore(from, to);
    }
    bool moveItem(const QString &from, const QString &to) override {
        note(QStringLiteral("move ") + (QFileInfo(from).fileName().contains(QStringLiteral(".copying-"))
                                            ? QStringLiteral("temporary")
                                            : QFileInfo(from).fileName()) +
             QStringLiteral(" -> ") + QFileInfo(to).fileName());
        if (failMove) return false;
        return LocalStoreFileManager::moveItem(from, to);
    }

    // Every entry of a folder, hidden ones included.
    static QStringList entries(const QString &folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

private:
    void note(const QString &op) {
        std::lock_guard g(m_mutex);
        m_ops << op;
    }
    QString m_root;
    mutable std::mutex m_mutex;
    QStringList m_ops;
};

}  // namespace pellix::store::test
