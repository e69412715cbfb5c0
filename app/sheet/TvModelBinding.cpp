/*
 * Links Qt controls to named keys of a BraskModel in both directions. Each bind function first
 * checks that the key exists with the control's kind, then uses follow to show the value now and
 * on every change of that key. It also connects the control's user-edit signal to setValue, which
 * reports a refused write through bindingFault. Writes go back only on textEdited, valueEdited,
 * clicked or activated, which programmatic setText, setValue, setChecked and setCurrentIndex do
 * not emit, so showing a value never writes it back.
 */
#include "app/sheet/TvModelBinding.h"

#include "app/sheet/TvOptionalIntegerField.h"
#include "platform/model/BraskModel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>

namespace {
// Used only in fault messages; the fallback covers a value outside the enum.
QString kindName(BraskModelProperty::Kind kind)
{
    switch (kind) {
    case BraskModelProperty::Text:
        return QStringLiteral("text");
    case BraskModelProperty::Integer:
        return QStringLiteral("integer");
    case BraskModelProperty::Flag:
        return QStringLiteral("flag");
    case BraskModelProperty::Model:
        return QStringLiteral("model");
    case BraskModelProperty::ModelList:
        return QStringLiteral("model list");
    }
    return QStringLiteral("unknown");
}

// A slip in the code, never something a user did: fatal where it is found first, in a debug build.
void bindingFault(const QString &what)
{
    // Converted once so the assertion and the log carry the same text; in a release build
    // Q_ASSERT_X does nothing and only the qCritical line remains.
    const QByteArray text = what.toUtf8();
    Q_ASSERT_X(false, "TvModelBinding", text.constData());
    qCritical("TvModelBinding: %s", text.constData());
}

// The model has `key`, of the kind the control edits.
void requireKey(const BraskModel *model, const QString &key, BraskModelProperty::Kind kind)
{
    const auto property = model->propertyForKey(key);
    if (!property)
        bindingFault(
            QStringLiteral("%1 has no key \"%2\"").arg(QString::fromLatin1(model->metaObject()->className()), key));
    else if (property->kind != kind)
        bindingFault(QStringLiteral("the key \"%1\" of %2 holds a %3, not a %4")
                         .arg(key, QString::fromLatin1(model->metaObject()->className()), kindName(property->kind),
                             kindName(kind)));
}

// Runs `show` now and after every change of `key`, while `control` exists.
template <class Show> void follow(QObject *control, BraskModel *model, const QString &key, Show show)
{
    show();
    // The control is the connection's context, so Qt drops the link when the control is destroyed.
    // Every key's change reaches every binding of the model, hence the filter on `key`.
    QObject::connect(model, &BraskModel::valueChanged, control, [key, show](const QString &changed) {
        if (changed == key)
            show();
    });
}
} // namespace

namespace TvModelBinding {

void bindText(QLineEdit *field, BraskModel *model, const QString &key)
{
    requireKey(model, key, BraskModelProperty::Text);
    follow(field, model, key, [field, model, key] {
        const QString shown = model->value(key).toString();
        // Comparing first means the model echoing back the text just typed does not call setText,
        // which would move the cursor to the end.
        if (field->text() != shown)
            field->setText(shown);
    });
    // The lambda lives as long as the field, which may outlive the model, so each write checks the
    // guard first.
    QPointer<BraskModel> guarded(model);
    QObject::connect(field, &QLineEdit::textEdited, field, [guarded, key](const QString &text) {
        if (guarded)
            setValue(guarded, key, text.isEmpty() ? QVariant() : QVariant(text));
    });
}

void bindInteger(TvOptionalIntegerField *field, BraskModel *model, const QString &key)
{
    requireKey(model, key, BraskModelProperty::Integer);
    follow(field, model, key, [field, model, key] {
        const QVariant stored = model->value(key);
        // An absent key is an invalid QVariant and shows as an empty field, not as 0.
        const std::optional<qint64> value = stored.isValid() ? std::optional(stored.toLongLong()) : std::nullopt;
        // Text being corrected stays as typed until it is acceptable.
        if (field->isAcceptable() && field->value() != value)
            field->setValue(value);
    });
    QPointer<BraskModel> guarded(model);
    QObject::connect(field, &TvOptionalIntegerField::valueEdited, field, [guarded, key](std::optional<qint64> value) {
        if (guarded)
            setValue(guarded, key, value ? QVariant(*value) : QVariant());
    });
}

void bindFlag(QAbstractButton *box, BraskModel *model, const QString &key)
{
    requireKey(model, key, BraskModelProperty::Flag);
    // setChecked does not emit clicked, so showing the value never writes it back.
    follow(box, model, key, [box, model, key] { box->setChecked(model->value(key).toBool()); });
    QPointer<BraskModel> guarded(model);
    QObject::connect(box, &QAbstractButton::clicked, box, [guarded, key](bool checked) {
        if (guarded)
            setValue(guarded, key, checked);
    });
}

void bindChoice(QComboBox *choice, BraskModel *model, const QString &key, const QString &unknownName)
{
    requireKey(model, key, BraskModelProperty::Integer);
    follow(choice, model, key, [choice, model, key, unknownName] {
        // An absent key reads as 0 here.
        const qint64 value = model->value(key).toLongLong();
        int index = choice->findData(value);
        if (index < 0) {
            // A stored 7 that no item carries adds an item named unknownName with data 7 and
            // selects it; a later change back to 7 finds that item, so each unknown value adds one
            // item at most.
            choice->addItem(unknownName, value);
            index = choice->count() - 1;
        }
        choice->setCurrentIndex(index);
    });
    QPointer<BraskModel> guarded(model);
    QObject::connect(choice, &QComboBox::activated, choice, [guarded, choice, key](int index) {
        // Writes the chosen item's data, so choosing the unknown-value item writes back its own
        // value unchanged.
        if (guarded && index >= 0)
            setValue(guarded, key, choice->itemData(index).toLongLong());
    });
}

void setValue(BraskModel *model, const QString &key, const QVariant &value)
{
    // A refused write leaves the model as it was; the fault is logged or asserted, but nothing is
    // retried or shown to the user.
    if (!model->setValue(key, value))
        bindingFault(QStringLiteral("%1 refused the value of \"%2\"")
                         .arg(QString::fromLatin1(model->metaObject()->className()), key));
}

} // namespace TvModelBinding
