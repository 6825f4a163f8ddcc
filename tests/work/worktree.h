/*
 * Builds a real folder tree in a temporary directory and reads it back, so a test can see what an
 * operation did on disk. Callers name entries relative to the tree, and path() turns each name
 * into a full path. A test usually fills the tree, takes a fingerprint, runs the operation and
 * compares. The directory goes with the object, so a Tree must outlive the roots and locations
 * made from it.
 */
#pragma once

#include "work/workfolderaccess.h"
#include "work/worksandbox.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::work::test {

// A real folder tree of the test's own: the project folders and an "outside" folder that no
// operation may change.
class Tree {
public:
    Tree() { EXPECT_TRUE(m_dir.isValid()); }
    // By its bytes: QDir leaves a name that is not UTF-8, and the folder with it.
    ~Tree() {
        ::nftw(QFile::encodeName(m_dir.path()).constData(), [](const char *name, const struct stat *, int, FTW *) { return ::remove(name), 0; },
               64, FTW_DEPTH | FTW_PHYS);
    }

    // rel must be relative: QTemporaryDir gives an empty string for an absolute path. A ".." in it
    // is kept, not resolved.
    QString path(const QString &rel) const { return m_dir.filePath(rel); }
    void mkdir(const QString &rel) const { ASSERT_TRUE(QDir().mkpath(path(rel))) << rel.toStdString(); }
    void file(const QString &rel, const QByteArray &bytes, mode_t mode = 0644) const {
        QDir().mkpath(QFileInfo(path(rel)).absolutePath());
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << rel.toStdString();
        ASSERT_EQ(f.write(bytes), bytes.size());
        // Closed first so the bytes are on disk; the mode comes last, so even 0444 can be written,
        // and umask has no say in it.
        f.close();
        ::chmod(QFile::encodeName(path(rel)).constData(), mode);
    }
    // The target is stored as given: it may dangle, and a relative one is resolved from the link's
    // own folder.
    void link(const QString &rel, const QString &target) const {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(rel)).constData()), 0);
    }
    QByteArray read(const QString &rel) const {
        QFile f(path(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // lstat does not follow links, so a dangling link exists.
    bool exists(const QString &rel) const {
        struct stat st {};
        return ::lstat(QFile::encodeName(path(rel)).constData(), &st) == 0;
    }
    mode_t mode(const QString &rel) const {
        struct stat st {};
        ::lstat(QFile::encodeName(path(rel)).constData(), &st);
        // Drops the file type bits: 0100644 gives 0644. A missing path gives 0, as st starts
        // zeroed.
        return st.st_mode & 07777;
    }
    // Every name below rel with its kind and content: equal fingerprints, equal trees.
    QByteArray fingerprint(const QString &rel) const {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QDirIterator it(path(rel), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList names;
        while (it.hasNext()) names << it.next();
        // QDirIterator promises no order; unsorted, equal trees could hash differently.
        names.sort();
        for (const QString &n : names) {
            const QFileInfo info(n);
            // The full path is hashed, so only fingerprints of the same Tree and rel compare.
            hash.addData(n.toUtf8());
            // isDir follows links, so the link test comes first: a link to a folder is "L".
            hash.addData(info.isSymLink() ? "L" : info.isDir() ? "D" : "F");
            QFile f(n);
            if (!info.isSymLink() && info.isFile() && f.open(QIODevice::ReadOnly)) hash.addData(f.readAll());
        }
        return hash.result().toHex();
    }
    WorkRoot root(const QString &name, const QString &rel) const {
        return WorkRoot::opening(QStringLiteral("id-") + name, name, path(rel));
    }

private:
    QTemporaryDir m_dir;
};

inline WorkLocation at(const WorkRoot &root, const QString &rel) {
    // "a/b.txt" gives {"a", "b.txt"}. Splitting an empty string would give one empty part, so the
    // root itself gets an empty list.
    return WorkLocation{root, rel.isEmpty() ? QStringList() : rel.split(QLatin1Char('/'))};
}

}  // namespace pellix::work::test
