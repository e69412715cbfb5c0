#include "app/sheet/TvModelBinding.h"

#include "app/sheet/TvOptionalIntegerField.h"
#include "platform/model/BraskModel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>

namespace {
// Runs `show` now and after every change of `key`, while `control` exists.
template <class Show> void follow(QObject *control, BraskModel *model, const QString &key, Show show)
{
    show();
    QObject::connect(model, &BraskModel::valueChanged, control, [key, show](const QString &changed) {
        if (changed == key)
            show();
    });
}
} // namespace

namespace TvModelBinding {

void bindText(QLineEdit *field, BraskModel *model, const QString &key)
{
    follow(field, model, key, [field, model, key] {
        const QString shown = model->value(key).toString();
        if (field->text() != shown)
            field->setText(shown);
    });
    QPointer<BraskModel> guarded(model);
    QObject::connect(field, &QLineEdit::textEdited, field, [guarded, key](const QString &text) {
        if (guarded)
            guarded->setValue(key, text.isEmpty() ? QVariant() : QVariant(text));
    });
}

void bindInteger(TvOptionalIntegerField *field, BraskModel *model, const QString &key)
{
    follow(field, model, key, [field, model, key] {
        const QVariant stored = model->value(key);
        const std::optional<qint64> value = stored.isValid() ? std::optional(stored.toLongLong()) : std::nullopt;
        // Text being corrected stays as typed until it is acceptable.
        if (field->isAcceptable() && field->value() != value)
            field->setValue(value);
    });
    QPointer<BraskModel> guarded(model);
    QObject::connect(field, &TvOptionalIntegerField::valueEdited, field, [guarded, key](std::optional<qint64> value) {
        if (guarded)
            guarded->setValue(key, value ? QVariant(*value) : QVariant());
    });
}

void bindFlag(QAbstractButton *box, BraskModel *model, const QString &key)
{
    follow(box, model, key, [box, model, key] { box->setChecked(model->value(key).toBool()); });
    QPointer<BraskModel> guarded(model);
    QObject::connect(box, &QAbstractButton::clicked, box, [guarded, key](bool checked) {
        if (guarded)
            guarded->setValue(key, checked);
    });
}

void bindChoice(QComboBox *choice, BraskModel *model, const QString &key, const QString &unknownName)
{
    follow(choice, model, key, [choice, model, key, unknownName] {
        const qint64 value = model->value(key).toLongLong();
        int index = choice->findData(value);
        if (index < 0) {
            choice->addItem(unknownName, value);
            index = choice->count() - 1;
        }
        choice->setCurrentIndex(index);
    });
    QPointer<BraskModel> guarded(model);
    QObject::connect(choice, &QComboBox::activated, choice, [guarded, choice, key](int index) {
        if (guarded && index >= 0)
            guarded->setValue(key, choice->itemData(index).toLongLong());
    });
}

} // namespace TvModelBinding
