// The test engine's compiled-in images (":/images/...png"). A static library
// must register its resources itself; safe to call more than once.
#pragma once

void kxInitEngineResources();
