// Copies a default project into a new project directory.
#pragma once

#include <QtCore/QDir>

// Copies the entries of `source` into `target`, folders recursively. An
// existing file of the same name is left untouched, a folder that exists
// already or cannot be made is not copied into, and symbolic links are not
// followed (neither copied as files nor entered as folders). Nothing happens
// when either directory is missing; failures are not reported.
void copyDirectory(const QDir& target, const QDir& source);
