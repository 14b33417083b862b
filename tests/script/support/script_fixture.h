// Shared set-up of the script-wrapper tests: one QCoreApplication and the
// stack's platform layer per test program, a status-code formatter with a
// small name table, and an engine with every built-in registration.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtScript/QScriptEngine>

#include <memory>

#include "kxbuiltintypes.h"
#include "kxserializekxobject.h"
#include "qzibstatuscodeformatter.h"
#include "script/support/qtscript_lsan.h"
#include "stack/support/platform_fixture.h"

namespace kxtest {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "kxtest";
        static char* argv[] = {name, nullptr};
        m_app.reset(new QCoreApplication(argc, argv));
        QMap<quint32, QString>& names = m_formatter.statusCodeNames();
        names.insert(0x00000000u, QStringLiteral("Good"));
        names.insert(0x40000000u, QStringLiteral("Uncertain"));
        names.insert(0x80000000u, QStringLiteral("Bad"));
        names.insert(0x800A0000u, QStringLiteral("BadTimeout"));
        names.insert(0x80340000u, QStringLiteral("BadNodeIdUnknown"));
        names.insert(0x80AB0000u, QStringLiteral("BadInvalidArgument"));
        g_pStatusCodeFormatter = &m_formatter;
    }
    void TearDown() override
    {
        g_pStatusCodeFormatter = nullptr;
        m_app.reset();
    }

private:
    std::unique_ptr<QCoreApplication> m_app;
    QzibStatusCodeFormatter m_formatter;
};

inline bool UseQt()
{
    static bool done = false;
    if (!done) {
        UsePlatform();
        ::testing::AddGlobalTestEnvironment(new QtEnvironment);
        done = true;
    }
    return true;
}

// An engine with the built-in registrations.
class ScriptEngine {
public:
    ScriptEngine() { registerKxBuiltInTypes(&m_engine); }
    ~ScriptEngine() { m_engine.collectGarbage(); }

    QScriptEngine& engine() { return m_engine; }

    // Evaluates and returns the result's text; an uncaught exception is a
    // test failure and gives its text.
    QString eval(const QString& code)
    {
        const QScriptValue result = m_engine.evaluate(code, QStringLiteral("test.js"));
        if (m_engine.hasUncaughtException()) {
            ADD_FAILURE() << "uncaught: " << result.toString().toStdString() << " in: " << code.toStdString();
            m_engine.clearExceptions();
        }
        return result.toString();
    }
    // Evaluates code that must throw; returns "<name>: <message>".
    QString error(const QString& code)
    {
        const QScriptValue result = m_engine.evaluate(code, QStringLiteral("test.js"));
        if (!m_engine.hasUncaughtException()) {
            ADD_FAILURE() << "no exception from: " << code.toStdString();
            return QString();
        }
        m_engine.clearExceptions();
        return result.property(QStringLiteral("name")).toString() + QStringLiteral(": ") +
               result.property(QStringLiteral("message")).toString();
    }

private:
    QScriptEngine m_engine;
};

// A data stream over a byte array, at the version the client trace file uses.
struct StreamBytes {
    QByteArray bytes;
    template <class T>
    bool write(const T& value)
    {
        QDataStream out(&bytes, QIODevice::WriteOnly | QIODevice::Append);
        kxPrepareDataStream(out);
        return value.write(out);
    }
    template <class T>
    bool read(T& value, int cut = 0) const
    {
        QByteArray data = bytes.left(bytes.size() - cut);
        QDataStream in(&data, QIODevice::ReadOnly);
        kxPrepareDataStream(in);
        return value.read(in, 0);
    }
};

} // namespace kxtest
