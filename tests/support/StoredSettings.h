#pragma once

#include "platform/tvkit/TvUserDefaults.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>
#include <time.h>

// A settings file as it stands: its bytes and the identity of the file. Every write replaces the file, so two
// readings are equal only when nothing wrote it in between, not merely when the content came out the same.
struct StoredSettings
{
    QByteArray bytes;
    ino_t inode = 0;
    timespec modified = {};

    static StoredSettings read(const QString &path = TvUserDefaults::standardUserDefaults().filePath());
    bool operator==(const StoredSettings &other) const;
};
