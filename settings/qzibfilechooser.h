// The file and directory choosers of the path editors: the program's
// non-native Qt dialogs, or whatever a test installs in their place.
//
// Threads: GUI thread only.
#pragma once

#include <QtCore/QString>

class QLineEdit;
class QToolButton;
class QWidget;

class QzibFileChooser {
public:
    virtual ~QzibFileChooser() {}
    // An existing file below `start` matching `filter`; empty when cancelled.
    virtual QString openFileName(QWidget* parent, const QString& start, const QString& filter) = 0;
    // An existing directory, starting at `start`; empty when cancelled.
    virtual QString existingDirectory(QWidget* parent, const QString& start) = 0;

    // The installed chooser, else the program's dialogs.
    static QzibFileChooser* instance();
    // Installs a chooser (not owned); null goes back to the dialogs.
    static void setInstance(QzibFileChooser* chooser);
};

// A path made relative to `base` (the process's current directory when
// empty), with ".." steps where it lies outside.
QString kxRelativePath(const QString& base, const QString& path);
// `text` resolved against `base` (the current directory when empty); an
// absolute text stays as it is.
QString kxResolvedPath(const QString& base, const QString& text);

// Lays out a path editor: `lineEdit` and the "..." `button` side by side,
// filling the whole of `editor` (it stands over a view's cell).
void kxLayOutPathEditor(QWidget* editor, QLineEdit* lineEdit, QToolButton* button);
// Puts a chosen path into `lineEdit`, relative to `base`, moving the focus
// through the line edit and back so that a delegate sees the edit end.
void kxTakeChosenPath(QWidget* editor, QLineEdit* lineEdit, const QString& base, const QString& chosen);
