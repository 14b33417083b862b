#include "kxwrapper.h"

#include <QtCore/QStringList>

QScriptValue KxWrapper_toScriptValue(QScriptEngine* engine, QObject* wrapper)
{
    if (!wrapper)
        return engine->nullValue();
    // A wrapper with a Qt parent (the leaf of a variant matrix, held by its
    // entry) stays its parent's; every other one goes to the collector.
    return engine->newQObject(wrapper,
                              wrapper->parent() ? QScriptEngine::AutoOwnership : QScriptEngine::ScriptOwnership);
}

void KxWrapper_throwConversionError(QScriptEngine* engine)
{
    // Taking the backtrace makes the engine describe the native frame, which
    // resolves the call's arguments again and comes back here: the inner
    // round must not throw (nor recurse without end).
    static thread_local bool inside = false;
    if (!engine || inside)
        return;
    inside = true;
    QScriptContext* context = engine->currentContext();
    if (context) {
        const QStringList trace = context->backtrace();
        const QString line = trace.size() >= 2 ? trace.at(1) : trace.value(0);
        context->throwError(QScriptContext::TypeError, line);
    }
    inside = false;
}

int KxWrapper_registerPointerName(int id, const char* pointerName)
{
    QMetaType::registerTypedef(QByteArray("const ").append(pointerName).constData(), id);
    return id;
}

QString KxWrapper_stringFromStack(const ZibKx_String* value)
{
    if (!value || !value->Data)
        return QString();
    return QString::fromUtf8(value->Data, static_cast<int>(value->Length));
}

QScriptValue KxWrapper_constructorResult(QScriptContext* context, QScriptEngine* engine, QObject* wrapper)
{
    if (!wrapper && context->isCalledAsConstructor())
        return context->thisObject();
    return KxWrapper_toScriptValue(engine, wrapper);
}
