#pragma once

#include <QString>

#include <optional>

// A folder of the application's compiled-in resources, in which a window finds its files by name and type.
class TvBundle
{
public:
    explicit TvBundle(QString root) : m_root(std::move(root)) { }

    const QString &root() const { return m_root; }
    // The path of `name`.`type` (just `name` when the type is empty); none when the bundle has no such file.
    std::optional<QString> pathForResource(const QString &name, const QString &type) const;
    // A folder inside this one; none when it is not there.
    std::optional<TvBundle> bundleNamed(const QString &name, const QString &type) const;

private:
    QString m_root;
};

// The application's resources. They live in a static library, which the linker would leave out unless
// something registers them: the first call does, from any thread.
TvBundle TvKitMainBundle();
// Once, first thing when launching has finished: makes the resources reachable and sets the application
// icon every window shows. Calling it again does no harm.
void TvKitLoadBundle();
// The path of a named interface file ("ui") of the main bundle; none when it has no such file.
std::optional<QString> TvKitGetNibPath(const QString &nibName);

// The resource bundle "BraskHelpersBundle.bundle" of the tunnel sheet, server editor and Private Keys pane;
// none when the resources do not hold it. Looked up on the first call, once per process, from any thread.
std::optional<TvBundle> BraskHelpersGetBundle();
// The path of a named interface file inside BraskHelpersBundle; none when it is not there.
std::optional<QString> BraskHelpersGetNibPath(const QString &nibName);

// Looks up the interface files of the Private Keys pane and the tunnel sheet once at launch; nothing
// depends on the answers.
void WarmUpPanelNibPaths();
