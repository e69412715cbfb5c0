/*
 * Registers the compiled-in resources once and resolves files and folders under a bundle's root by
 * name and type. Names are checked so lookups stay inside the root, and only an existing file or
 * folder is returned. The helpers build on the main bundle at ":/morvane": its "ui" files, the
 * application icon and the cached BraskHelpersBundle folder.
 */
#include "app/toolkit/TvBundle.h"

#include "app/toolkit/MorvaneImages.h"

#include <QFileInfo>
#include <QGuiApplication>

// Outside any namespace, as Qt's resource initialiser requires.
static bool registerMorvaneResources()
{
    Q_INIT_RESOURCE(morvane);
    return true;
}

namespace {

// Names are looked up inside the bundle only: no separators, no way up.
std::optional<QString> entryPath(const QString &root, const QString &name, const QString &type)
{
    // A name with '/' could reach into subfolders, and ".." above the root; such names, "." , an
    // empty name and an empty root give none.
    if (root.isEmpty() || name.isEmpty() || name.contains(u'/') || name == QLatin1String("..")
        || name == QLatin1String("."))
        return std::nullopt;
    return root + u'/' + name + (type.isEmpty() ? QString() : u'.' + type);
}

} // namespace

std::optional<QString> TvBundle::pathForResource(const QString &name, const QString &type) const
{
    const auto path = entryPath(m_root, name, type);
    if (!path || !QFileInfo(*path).isFile())
        return std::nullopt;
    return path;
}

std::optional<TvBundle> TvBundle::bundleNamed(const QString &name, const QString &type) const
{
    const auto path = entryPath(m_root, name, type);
    if (!path || !QFileInfo(*path).isDir())
        return std::nullopt;
    return TvBundle(*path);
}

TvBundle TvKitMainBundle()
{
    // A function-local static runs its initialiser once, even when it is first reached from
    // several threads.
    static const bool registered = registerMorvaneResources();
    Q_UNUSED(registered);
    return TvBundle(QStringLiteral(":/morvane"));
}

void TvKitLoadBundle()
{
    TvKitMainBundle();
    // The icon is set only when a QGuiApplication exists, so a core-only program just gets the
    // resources.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::setWindowIcon(MorvaneImageNamed(MorvaneImage::Application));
}

std::optional<QString> TvKitGetNibPath(const QString &nibName)
{
    return TvKitMainBundle().pathForResource(nibName, QStringLiteral("ui"));
}

std::optional<TvBundle> BraskHelpersGetBundle()
{
    static const std::optional<TvBundle> bundle
        = TvKitMainBundle().bundleNamed(QStringLiteral("BraskHelpersBundle"), QStringLiteral("bundle"));
    return bundle;
}

std::optional<QString> BraskHelpersGetNibPath(const QString &nibName)
{
    const auto bundle = BraskHelpersGetBundle();
    return bundle ? bundle->pathForResource(nibName, QStringLiteral("ui")) : std::nullopt;
}

void WarmUpPanelNibPaths()
{
    TvKitGetNibPath(QStringLiteral("PrivateKeysPreferencesViewController"));
    TvKitGetNibPath(QStringLiteral("TvSSHSettingsPanelController"));
}
