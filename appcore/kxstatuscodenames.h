// The table of status-code names that the main window's formatter shows.
#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>

// Assigns the 197 names of the table to their keys (a code with its lower 16
// bits cleared): "Good", "Uncertain", "Bad", the standard's codes of
// sub-codes 0x001 to 0x0BD and five codes of the stack's own range. Other
// entries of the map stay; calling it twice gives the same entries.
void fillStatusCodeNames(QMap<quint32, QString>* names);

// The table filled as above, built once at the first call (thread-safe) and
// kept for the program's life: the main window's formatter reads its names
// from here, so that start-up does not build them.
const QMap<quint32, QString>& statusCodeNameTable();
