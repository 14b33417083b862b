// Resolves paths that come from definitions, library nodes and exchange
// files below one of the project's folders ("maintree" or "library"), so that
// no such path can reach outside it. The run, the editors, the exchange and
// the script function "include" all go through it.
#pragma once

#include <QtCore/QDir>
#include <QtCore/QString>

namespace QzibProjectPaths {

// Resolves `relative` ("/"-separated) below `base`. Refused (false) are an
// absolute path, a part between "/" that is empty, "." or ".." or holds "\"
// or NUL, and a path whose existing part leads outside `base` through a
// symbolic link. An empty `relative` names `base` itself when `allowEmpty`.
// On success `absolute` receives the cleaned absolute path.
bool resolve(const QDir& base, const QString& relative, QString* absolute, bool allowEmpty = false);

// As resolve, for a file that is read (or written) through its path: the
// last part too, when it exists, must lead inside `base` with its links
// resolved, so a script that is a link to a file elsewhere is refused.
// "." and ".." parts are folded first; a path that then still climbs out of
// `base` is refused.
bool resolveFile(const QDir& base, const QString& relative, QString* absolute);

// As resolveFile, for a script path that a definition or a script names: a
// relative `path` is resolved below `base`; an absolute one is accepted only
// when, cleaned, it lies below `base` or below the "maintree" or "library"
// folder of `projectDir`, and is then resolved below that folder as
// resolveFile does.
bool resolveScript(const QDir& projectDir, const QDir& base, const QString& path, QString* absolute);

// True when the absolute `path`, cleaned, lies below `folder` (compared as
// written and with the folder's own links resolved). Nothing is read but the
// folder's path.
bool isBelow(const QDir& folder, const QString& path);

// Removes the directory with everything below it. A symbolic link is
// removed as a link and never followed. The `QDir` moves to the parent.
bool removeDirectoryRecursively(QDir& dir);

} // namespace QzibProjectPaths
