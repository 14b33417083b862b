// One bracket that the highlighter recorded on a line, and the result of a
// search for its partner.
#pragma once

#include <QtCore/QChar>
#include <QtCore/QVector>

struct BracketMark {
    enum Kind { Opened = 0, Closed = 1 };
    int bracketKind = Opened;
    // "(", "[", "{", ")", "]", "}", or "/" for the start or end of a block
    // comment.
    QChar character;
    int column = 0;
};

// A line's brackets in the order of their columns.
using BracketMarks = QVector<BracketMark>;

enum BracketMatch { NoPartner = 0, Matched = 1, Mismatched = 2 };
