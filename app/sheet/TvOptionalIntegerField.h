#pragma once

#include <QLineEdit>

#include <optional>

// A number field that may be left empty (the value is then unset) and that refuses numbers outside its
// range: such a text stays in the field, marked, and value() reports nothing until it is mended. Only
// digits can be typed, so a sign or a fraction never enters.
class TvOptionalIntegerField : public QLineEdit
{
    Q_OBJECT

public:
    // `what` names the field in messages ("The port").
    TvOptionalIntegerField(qint64 lowest, qint64 highest, const QString &what, QWidget *parent = nullptr);

    qint64 lowest() const { return m_lowest; }
    qint64 highest() const { return m_highest; }
    // A field whose lower bound depends on another choice (a port that may be 0 for one kind of rule only);
    // the text stays and is judged again.
    void setLowest(qint64 lowest);

    // The number typed; none when the field is empty or out of range.
    std::optional<qint64> value() const;
    void setValue(std::optional<qint64> value);

    bool isEmpty() const { return text().isEmpty(); }
    // Empty or within the range.
    bool isAcceptable() const;
    // What is wrong with the text; empty when it is acceptable.
    QString invalidMessage() const;
    // "The port must be a number from 1 to 65535.": what a field named `what` says about a number out of range.
    static QString rangeMessage(const QString &what, qint64 lowest, qint64 highest);

Q_SIGNALS:
    // The user changed the text to an acceptable one: the new value, none for an empty field.
    void valueEdited(std::optional<qint64> value);

private:
    void showAcceptance();

    qint64 m_lowest;
    const qint64 m_highest;
    const QString m_what;
};
