// The services of the client trace, once: the request type id, the name the
// trace shows, and the filter dialog's check box and group. The trace
// model's names and the dialog's form and default filter come from here.
#pragma once

#include <QtCore/QSet>

struct KxClientTraceService {
    int requestTypeId;
    const char* name;               // shown in the trace after the arrow
    const char* checkBoxText;       // null: no check box (not forwarded)
    const char* checkBoxObjectName; // null with the text
    const char* groupObjectName;    // null with the text
    const char* groupTitle;
    int column;     // of the dialog, 1 to 3; 0 without check box
    bool forwarded; // handled by the forwarding server
};

// The 37 rows: the dialog's order (columns, groups, boxes) for the 35 with a
// check box, then the query services, which are never forwarded.
const KxClientTraceService* kxClientTraceServices();
int kxClientTraceServiceCount();

// The ids of every check box: the filter of a new trace.
QSet<int> kxDefaultClientTraceFilter();

// The row of a request type id, or null.
const KxClientTraceService* kxClientTraceService(int requestTypeId);
