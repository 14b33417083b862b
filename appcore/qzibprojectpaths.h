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

// Removes the directory with everything below it. A symbolic link is
// removed as a link and never followed. The `QDir` moves to the parent.
bool removeDirectoryRecursively(QDir& dir);

} // namespace QzibProjectPaths
