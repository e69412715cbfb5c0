/*
 * Finds SVG drawings by name in the main bundle's "icons" folder and wraps them in icons drawn by
 * TvSvgIconEngine. The rendering is chosen from the name's "Template" suffix. Every entry point
 * resolves the path first, so a missing drawing ends in a null icon or an empty list.
 */
#include "app/toolkit/MorvaneImages.h"

#include "app/toolkit/TvBundle.h"
#include "app/toolkit/TvSvgIconEngine.h"
#include "forwarding/MorvaneController.h"

#include <QDir>
#include <QFileInfo>

namespace {

TvBundle imageBundle()
{
    // Without an "icons" folder the bundle has an empty root, for which every lookup answers none.
    return TvKitMainBundle().bundleNamed(QStringLiteral("icons"), QString()).value_or(TvBundle(QString()));
}

bool isTemplate(const QString &name)
{
    return name.endsWith(QLatin1String("Template"));
}

} // namespace

QString MorvaneImagePath(const QString &name)
{
    return imageBundle().pathForResource(name, QStringLiteral("svg")).value_or(QString());
}

QIcon MorvaneImageNamed(const QString &name)
{
    const QString path = MorvaneImagePath(name);
    if (path.isEmpty())
        return {};
    // The QIcon takes ownership of the engine.
    return QIcon(new TvSvgIconEngine(
        path, isTemplate(name) ? TvSvgIconEngine::Rendering::Template : TvSvgIconEngine::Rendering::AsDrawn));
}

QIcon MorvaneTemplateImage(const QString &name, const QColor &color)
{
    const QString path = MorvaneImagePath(name);
    if (path.isEmpty() || !isTemplate(name))
        return {};
    return QIcon(new TvSvgIconEngine(path, TvSvgIconEngine::Rendering::Template, color));
}

QStringList MorvaneImageNames()
{
    QStringList names;
    const QString root = imageBundle().root();
    if (root.isEmpty())
        return names;
    // Sorted by file name; completeBaseName drops ".svg", so "StatusNone.svg" lists as
    // "StatusNone".
    for (const QFileInfo &file : QDir(root).entryInfoList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        names << file.completeBaseName();
    return names;
}

QIcon MorvaneImageForStatus(MorvaneStatusImage status)
{
    switch (status) {
    case MorvaneStatusImage::Available:
        return MorvaneImageNamed(MorvaneImage::StatusAvailable);
    case MorvaneStatusImage::PartiallyAvailable:
        return MorvaneImageNamed(MorvaneImage::StatusPartiallyAvailable);
    case MorvaneStatusImage::Unavailable:
        return MorvaneImageNamed(MorvaneImage::StatusUnavailable);
    case MorvaneStatusImage::None:
        break;
    }
    // None, and any value outside the listed cases, falls through to the StatusNone drawing.
    return MorvaneImageNamed(MorvaneImage::StatusNone);
}
