// The engine's run loops over the open project: a debug run and a run to the
// first error over the ticked entries, and the two stop requests that end
// them. They keep their state (the run flags, the test case executing now)
// with the project, through its interface; the project itself knows nothing
// of them.
#pragma once

class QzibProjectInterface;

namespace QzibTestRun {

// The run loops, on the GUI thread, with the script host's engine (which the
// run actions build before and destroy after). They return when the run
// ended.
void startTest(QzibProjectInterface& project);
void startRunToError(QzibProjectInterface& project);

// Who stops: the user (the window's stop action, or its close), or the
// running script itself ("stopTest", "stopCurrentUnit").
enum StopOrigin { ByUser, ByScript };

// Set the stop (skip-unit) flag and, while a test case runs, mark it skipped
// (type 3) and ask it to stop; a test case that the user stopped gets a
// row that says so. What its script reports after that is left out (the
// script functions). Any thread.
void stopRun(QzibProjectInterface& project, StopOrigin origin = ByUser);
void stopCurrentUnit(QzibProjectInterface& project, StopOrigin origin = ByUser);

} // namespace QzibTestRun
