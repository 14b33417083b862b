// Registration of every built-in value wrapper with a script engine.
#pragma once

class QScriptEngine;

// Globals KxByteString, KxDateTime, KxDiagnosticInfo, KxExpandedNodeId,
// KxExtensionObject, KxGuid, KxNodeId, KxStatusCode, KxVariant and KxXmlElement with
// their conversions; called once per new engine.
void registerKxBuiltInTypes(QScriptEngine* engine);
