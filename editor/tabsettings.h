// How the editor indents: blanks or tabs, automatic indentation on Enter,
// indentation of selected lines, and the width of one level.
#pragma once

#include <QtCore/QString>

struct TabSettings {
    bool insertSpaces = true;
    bool autoIndent = true;
    bool blockIndent = true;
    int tabSize = 4;

    // Columns of the leading blanks and tabs (a tab counts tabSize).
    int indentationWidth(const QString& text) const;
    // An indentation of `width` columns.
    QString indentationString(int width) const;
    QString convertIndentation(const QString& text) const;
};
