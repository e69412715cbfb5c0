#pragma once

#include "platform/model/BraskModel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

// What decoding a stored list gave: the models that could be read and, one line each, what could not.
// Problems mean some of the stored text was not understood: the caller keeps a copy of the text before
// anything overwrites it, and logs the lines.
struct BraskUnarchivedModels
{
    BraskModelList models;
    QStringList problems;

    bool isDamaged() const { return !problems.isEmpty(); }
};

// Stored lists of models as JSON text in which each object records its class name:
//   [{"$class": "BraskForwardingModel", "$version": 0, "type": 0, "host": "db", "port": null, ...}, ...]
// Every key of the class is written (null for absent) but the secret ones; models and lists of models
// inside are written the same way. Decoding is lenient: a value of the wrong kind reads as if it were not
// there, an object that cannot be decoded (unknown class, a class other than the one expected, values
// the class refuses) is skipped, text that is no JSON list gives an empty list; each of these is reported.
class BraskModelArchiver
{
public:
    static QByteArray archivedDataWithModels(const BraskModelList &models);
    static QJsonObject archivedObject(const BraskModel &model);

    // `expectedClass`: every decoded object must be of this class or derived from it (none: any class).
    static BraskUnarchivedModels unarchiveModels(const QByteArray &data, const QMetaObject *expectedClass = nullptr);
    // One archived object; none when it cannot be decoded, with the reason appended to `problems`.
    static BraskModelPtr unarchiveObject(
        const QJsonValue &archived, const QMetaObject *expectedClass, QStringList *problems);

    static inline const QString ClassKey = QStringLiteral("$class");
    static inline const QString VersionKey = QStringLiteral("$version");
};
