/*
 * Walks the source's entries unsorted, hidden and system entries included, copying files and
 * recursing only into folders it has just created.
 */
#include "copydirectory.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

void copyDirectory(const QDir& target, const QDir& source)
{
    if (!target.exists() || !source.exists())
        return;
    const QFileInfoList entries = source.entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink())
            continue;
        const QString to = target.absoluteFilePath(entry.fileName());
        if (entry.isDir()) {
            // mkdir fails for a folder that already exists, so nothing is copied into an existing
            // folder.
            if (QDir(target).mkdir(entry.fileName()))
                copyDirectory(QDir(to), QDir(entry.absoluteFilePath()));
        } else if (entry.isFile() && !QFileInfo::exists(to) && !QFileInfo(to).isSymLink()) {
            QFile::copy(entry.absoluteFilePath(), to);
        }
    }
}
