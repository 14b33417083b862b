// Shared set-up of the service-object tests: one QCoreApplication, the
// protocol stack (platform layer and proxy stub) and the application's type
// registry per test program, the structure bodies of extension objects, a
// status-code formatter, and an application interface that records every
// log entry.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMutex>
#include <QtCore/QStringList>

#include <memory>

#include "kxapplicationtypes.h"
#include "kxstructures_generated.h"
#include "qzibapplicationinterface.h"
#include "qzibstatuscodeformatter.h"
#include "support/stack_fixture.h"

namespace kxtest {

// Log entries as "<level> <source>: <message>".
class RecordingInterface : public QzibApplicationInterface {
public:
    QMainWindow* mainWindow() override { return nullptr; }
    QzibPLProject* project() override { return nullptr; }
    void addLog(int level, const QString& message, const QString& source) override
    {
        QMutexLocker lock(&m_mutex);
        m_lines << QStringLiteral("%1 %2: %3").arg(level).arg(source, message);
    }
    QStringList lines()
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // The entries at `level` (10 entries are the callbacks' status lines).
    QStringList lines(int level)
    {
        QStringList out;
        for (const QString& l : lines())
            if (l.startsWith(QString::number(level) + QLatin1Char(' ')))
                out << l;
        return out;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    QMutex m_mutex;
    QStringList m_lines;
};

class ServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "kxtest";
        static char* argv[] = {name, nullptr};
        m_app.reset(new QCoreApplication(argc, argv));
        ASSERT_EQ(kxCreateApplicationEncodeableTypes(), ZibKx_Good);
        // Extension objects carry the structure bodies, tokens included.
        KxStructures_installBodies();
        QMap<quint32, QString>& names = m_formatter.statusCodeNames();
        names.insert(0x00000000u, QStringLiteral("Good"));
        names.insert(0x80000000u, QStringLiteral("Bad"));
        names.insert(0x800A0000u, QStringLiteral("BadTimeout"));
        g_pStatusCodeFormatter = &m_formatter;
        g_pMainWindow = &log();
    }
    void TearDown() override
    {
        g_pMainWindow = nullptr;
        g_pStatusCodeFormatter = nullptr;
        kxDeleteApplicationEncodeableTypes();
        m_app.reset();
    }
    static RecordingInterface& log()
    {
        static RecordingInterface instance;
        return instance;
    }

private:
    std::unique_ptr<QCoreApplication> m_app;
    QzibStatusCodeFormatter m_formatter;
};

// Registers the stack, then the Qt and registry environment, once.
inline bool UseServices()
{
    static bool done = false;
    if (!done) {
        UseStack();
        ::testing::AddGlobalTestEnvironment(new ServicesEnvironment);
        done = true;
    }
    return true;
}

inline RecordingInterface& Log()
{
    return ServicesEnvironment::log();
}

} // namespace kxtest
