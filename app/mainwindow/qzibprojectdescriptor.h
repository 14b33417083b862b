// Names a project: the new-project dialog fills it, loadProject takes it and
// the recent-project list holds copies of it.
#pragma once

#include <QtCore/QString>

struct QzibProjectDescriptor {
    QString name;
    QString path;
    bool serverTest = false;
    QString browseDir;
};
using ProjectDescriptor = QzibProjectDescriptor;
