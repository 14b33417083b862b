// Registration of the script service objects on one engine: the channel,
// session and discovery objects.
#pragma once

class QScriptEngine;

void registerKxServiceTypes(QScriptEngine* engine);
