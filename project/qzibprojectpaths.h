// Resolves paths that come from definitions, library nodes and exchange
// files below one of the project's folders ("maintree" or "library"), so that
// no such path can reach outside it.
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

// Removes the directory with everything below it. A symbolic link is
// removed as a link and never followed. The `QDir` moves to the parent.
bool removeDirectoryRecursively(QDir& dir);

} // namespace QzibProjectPaths
