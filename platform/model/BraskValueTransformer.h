#pragma once

#include "platform/tvkit/TvError.h"

#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>

// The error domain of values that cannot be read from or written to JSON.
inline const QString BraskJSONErrorDomain = QStringLiteral("Brask.JSON");

enum BraskJSONErrorCode {
    BraskJSONErrorWrongKind = 1, // a value of the wrong JSON kind for its key
    BraskJSONErrorUnknownValue = 2, // a text or number outside the key's table
    BraskJSONErrorOutOfRange = 3, // a number outside the range its key allows (ports)
    BraskJSONErrorUnknownClass = 4, // a model class that nothing registered
};

// A two-way conversion between a key's JSON form and the value a model holds. `forward` reads JSON
// (strictly: what it cannot read is an error that says why, never a silent substitute); `reverse` writes it.
struct BraskValueTransformer
{
    std::function<TvResult<QVariant>(const QJsonValue &)> forward;
    std::function<TvResult<QJsonValue>(const QVariant &)> reverse;

    bool isValid() const { return forward && reverse; }

    // Texts in JSON, integers in the model, by a fixed table. A text outside the table does not read and
    // an integer outside it does not write.
    static BraskValueTransformer mapping(const QList<QPair<QString, qint64>> &table);
};

// Reads an integral JSON number; none for any other kind or a fraction.
std::optional<qint64> BraskJSONInteger(const QJsonValue &value);

// The kind of a JSON value in words, for error texts ("text", "number", "list"...).
QString BraskJSONKindName(const QJsonValue &value);
