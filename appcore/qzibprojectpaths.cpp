#include "qzibprojectpaths.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <utility>

namespace {

bool partAccepted(const QString& part)
{
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..") &&
           !part.contains(QLatin1Char('\\')) && !part.contains(QChar(0));
}

// The path with its longest existing leading part replaced by that part's
// canonical path (symbolic links resolved); the rest appended unchanged.
QString canonicalised(const QString& absolute)
{
    QString existing = QDir::cleanPath(absolute);
    QStringList rest;
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return QDir::cleanPath(absolute);
        rest.prepend(existing.mid(slash + 1));
        existing.truncate(slash);
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty()) // a dangling link: it leads nowhere inside
        return QString();
    for (const QString& r : rest)
        canonical += QLatin1Char('/') + r;
    return canonical;
}

bool inside(const QString& path, const QString& base)
{
    return path == base || path.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

// Where the absolute, cleaned `path` lies below `folder`: the folder's path
// and the rest of `path` below it, compared as written and then with the
// links of both resolved; an empty rest when it lies elsewhere.
struct Below {
    QString folder;
    QString rest;
};

Below pathBelow(const QDir& folder, const QString& path)
{
    const QString written = QDir::cleanPath(folder.absolutePath());
    const std::pair<QString, QString> forms[] = {{written, path}, {canonicalised(written), canonicalised(path)}};
    for (const auto& form : forms) {
        const QString& f = form.first;
        if (!f.isEmpty() && f != QLatin1String("/") && form.second.startsWith(f + QLatin1Char('/')))
            return {f, form.second.mid(f.size() + 1)};
    }
    return {};
}

} // namespace

bool QzibProjectPaths::resolve(const QDir& base, const QString& relative, QString* absolute, bool allowEmpty)
{
    const QString basePath = QDir::cleanPath(base.absolutePath());
    if (relative.isEmpty()) {
        if (!allowEmpty)
            return false;
        if (absolute)
            *absolute = basePath;
        return true;
    }
    if (QDir::isAbsolutePath(relative) || relative.startsWith(QLatin1Char('/')))
        return false;
    for (const QString& part : relative.split(QLatin1Char('/'))) {
        if (!partAccepted(part))
            return false;
    }
    const QString target = QDir::cleanPath(basePath + QLatin1Char('/') + relative);
    if (!inside(target, basePath))
        return false;
    // The existing part of the parent, links resolved, must stay inside the
    // folder, links of the folder's own path resolved alike. The last part
    // itself may be a link: it is renamed or removed as a link.
    const QString canonicalBase = canonicalised(basePath);
    const int slash = target.lastIndexOf(QLatin1Char('/'));
    const QString canonicalParent = canonicalised(target.left(slash));
    const QString canonicalTarget =
        canonicalParent.isEmpty() ? QString() : canonicalParent + QLatin1Char('/') + target.mid(slash + 1);
    if (canonicalBase.isEmpty() || canonicalTarget.isEmpty() || !inside(canonicalTarget, canonicalBase))
        return false;
    if (absolute)
        *absolute = target;
    return true;
}

bool QzibProjectPaths::resolveFile(const QDir& base, const QString& relative, QString* absolute)
{
    // "." and ".." that stay inside are folded first: scripts write
    // "lib/../lib/x.js"; a path that still climbs out keeps its "..".
    QString target;
    if (!resolve(base, QDir::cleanPath(relative), &target))
        return false;
    const QFileInfo info(target);
    if (info.exists() || info.isSymLink()) {
        const QString canonicalBase = canonicalised(QDir::cleanPath(base.absolutePath()));
        const QString canonicalTarget = info.canonicalFilePath(); // empty for a dangling link
        if (canonicalTarget.isEmpty() || !inside(canonicalTarget, canonicalBase))
            return false;
    }
    if (absolute)
        *absolute = target;
    return true;
}

bool QzibProjectPaths::resolveScript(const QDir& projectDir, const QDir& base, const QString& path, QString* absolute)
{
    if (!QDir::isAbsolutePath(path))
        return resolveFile(base, path, absolute);
    const QString cleaned = QDir::cleanPath(path);
    // An absolute path is taken where the same path written relative would
    // be: below `base` (for include, the whole project) ...
    const Below inBase = pathBelow(base, cleaned);
    if (!inBase.rest.isEmpty())
        return resolveFile(QDir(inBase.folder), inBase.rest, absolute);
    // ... and, wherever it starts from, in the project's script folders.
    for (const QString& name : {QStringLiteral("maintree"), QStringLiteral("library")}) {
        const Below below = pathBelow(QDir(projectDir.absoluteFilePath(name)), cleaned);
        if (!below.rest.isEmpty())
            return resolveFile(QDir(below.folder), below.rest, absolute);
    }
    return false;
}

bool QzibProjectPaths::isBelow(const QDir& folder, const QString& path)
{
    return QDir::isAbsolutePath(path) && !pathBelow(folder, QDir::cleanPath(path)).rest.isEmpty();
}

bool QzibProjectPaths::removeDirectoryRecursively(QDir& dir)
{
    const QFileInfo self(dir.absolutePath());
    const QString name = dir.dirName();
    if (!self.isSymLink()) {
        const QFileInfoList entries =
            dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            if (entry.isSymLink() || !entry.isDir()) {
                QFile::remove(entry.absoluteFilePath());
            } else {
                QDir sub(entry.absoluteFilePath());
                removeDirectoryRecursively(sub);
            }
        }
    }
    dir.cdUp();
    if (self.isSymLink())
        QFile::remove(self.absoluteFilePath());
    else
        dir.rmdir(name);
    return true;
}
