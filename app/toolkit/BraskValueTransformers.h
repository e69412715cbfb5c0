#pragma once

#include <QVariant>

// The eight named transformers the windows bind through, each a plain one-way function. A missing input
// gives no image, 0, no list, or "Turn Off".

// The lock image for a key whose `encrypted` integer value is 1 or more; else nothing.
QVariant BraskPrivateKeyEncryptedStatusImage(const QVariant &value);
// The check-mark image for a key whose `in_keychain` integer value is 1 or more; else nothing.
QVariant BraskPrivateKeyKeychainStatusImage(const QVariant &value);
// 1 for the dynamic forwarding type (2), else 0.
QVariant BraskPortForwardingTypeIsDynamic(const QVariant &value);
// 1 when the list has exactly one element, else 0.
QVariant TsIsCountEQ1(const QVariant &value);
// 1 when the list has two or more elements, else 0.
QVariant TsIsCountGT1(const QVariant &value);
// 1 when the list has at least one element, else 0.
QVariant TsIsCountGE1(const QVariant &value);
// The dictionary's values as a list, in the dictionary's own order; nothing for a missing input.
QVariant BraskDictionaryToValuesArray(const QVariant &value);
// "Turn On" when the flag is true, "Turn Off" otherwise.
QVariant BraskTurnOnTitleFromCanTurnOn(const QVariant &value);

// Registers the eight under their names, in this order, with the class of their input. Called from main
// before the application object is made.
void RegisterValueTransformers();
