#pragma once

#include <QString>
#include <QVariant>

class BraskModel;
class QAbstractButton;
class QComboBox;
class QLineEdit;
class TvOptionalIntegerField;

// Two-way links between a control and one key of a model: the control shows the key's value and follows
// its changes, and what the user does goes into the model at once (the keychain look-up and the other
// controls read the model, not the fields). The links end with the control; the model must outlive the
// control or be held by its owner for as long.
//
// A key is named by a string, so a misspelt one would bind to nothing and every edit would be refused
// without a word. Binding a key the model lacks, or a key of another kind than the control edits, and any
// write the model refuses, stop a debug build (the tests' build) at once and are logged otherwise.
namespace TvModelBinding {
// Text: an empty field makes the key absent, as a field never filled in.
void bindText(QLineEdit *field, BraskModel *model, const QString &key);
// A number that may be unset: an empty field makes the key absent; out-of-range text changes nothing.
void bindInteger(TvOptionalIntegerField *field, BraskModel *model, const QString &key);
// A check box's state.
void bindFlag(QAbstractButton *box, BraskModel *model, const QString &key);
// A choice whose items carry the key's integer values as their data. A stored value that no item has
// gets an item of its own, named by `unknownName`, so that opening the sheet never changes it.
void bindChoice(QComboBox *choice, BraskModel *model, const QString &key, const QString &unknownName);
// Writes one key by name, as the bindings do: an invalid value or a null text makes it absent.
void setValue(BraskModel *model, const QString &key, const QVariant &value);
} // namespace TvModelBinding
