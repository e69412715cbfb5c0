/*
 * Reads a settings file's bytes, inode and modification time, and compares readings on all three,
 * so a rewrite with unchanged content still differs.
 */
#include "tests/support/StoredSettings.h"

#include "tests/support/Processes.h"

#include <QFile>

#include <sys/stat.h>

StoredSettings StoredSettings::read(const QString &path)
{
    StoredSettings stored;
    stored.bytes = readWholeFile(path);
    struct stat status = {};
    // If stat fails, inode and time stay zero.
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        stored.inode = status.st_ino;
        stored.modified = status.st_mtim;
    }
    return stored;
}

bool StoredSettings::operator==(const StoredSettings &other) const
{
    return bytes == other.bytes && inode == other.inode && modified.tv_sec == other.modified.tv_sec
        && modified.tv_nsec == other.modified.tv_nsec;
}
