// Registration of the script service objects on one engine: the channel,
// session and discovery objects, the PKI utility, the crypto provider, the
// certificate and identity objects (the host information object registers
// apart, before every other type).
#pragma once

class QScriptEngine;

void registerKxServiceTypes(QScriptEngine* engine);
