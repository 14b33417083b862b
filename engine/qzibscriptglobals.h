// The sixteen global functions of every script engine: "print", "include",
// "readSetting", "findSettings", "wait", the six report functions,
// "addHook", "removeHook", "clearAllHooks", "stopTest", "stopCurrentUnit".
#pragma once

class QScriptEngine;
class QzibScriptHost;

// The names in the order in which they are defined.
extern const char* const kxGlobalFunctionNames[16];

// Defines the functions on the engine's global object (declared length 0,
// default property flags); each finds the host through its data, a script
// wrapper of the host that the program owns.
void kxDefineGlobalFunctions(QScriptEngine* engine, QzibScriptHost* host);
