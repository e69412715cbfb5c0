#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

// What a tunnel's status shows (forwarding/MorvaneController.h).
enum class MorvaneStatusImage : int;

// The application's own drawings, by name, from its resources. A name ending in "Template" is a
// monochrome drawing painted in the text colour of the palette (Linux has no system template images);
// the others are drawn in their own colours. Unknown names give a null icon.
QIcon MorvaneImageNamed(const QString &name);
// A template drawing in one fixed colour: status item frames, drawn dark for light panels and light for
// dark ones.
QIcon MorvaneTemplateImage(const QString &name, const QColor &color);
// Every name the resources hold, in a stable order.
QStringList MorvaneImageNames();
// The resource path of a named drawing; empty when there is none.
QString MorvaneImagePath(const QString &name);

// The image a tunnel's status shows in lists and menus.
QIcon MorvaneImageForStatus(MorvaneStatusImage status);

// Names of the images other code asks for.
namespace MorvaneImage {
inline const QString Application = QStringLiteral("morvane");
inline const QString StatusAvailable = QStringLiteral("StatusAvailable");
inline const QString StatusPartiallyAvailable = QStringLiteral("StatusPartiallyAvailable");
inline const QString StatusUnavailable = QStringLiteral("StatusUnavailable");
inline const QString StatusNone = QStringLiteral("StatusNone");
inline const QString Disconnected = QStringLiteral("disconnectedTemplate");
inline const QString Connected = QStringLiteral("connectedTemplate");
inline const QString Connecting1 = QStringLiteral("connecting1Template");
inline const QString Connecting2 = QStringLiteral("connecting2Template");
inline const QString Connecting3 = QStringLiteral("connecting3Template");
inline const QString Connecting4 = QStringLiteral("connecting4Template");
inline const QString SmartGroup = QStringLiteral("SmartGroupTemplate");
inline const QString SearchMenu = QStringLiteral("SearchMenuTemplate");
inline const QString PreferencesGeneral = QStringLiteral("PreferencesGeneral");
inline const QString PreferencesPrivateKeys = QStringLiteral("PreferencesPrivateKeys");
inline const QString PreferencesAbout = QStringLiteral("PreferencesAbout");
inline const QString LockLocked = QStringLiteral("LockLockedTemplate");
inline const QString MenuOnState = QStringLiteral("MenuOnStateTemplate");
} // namespace MorvaneImage
