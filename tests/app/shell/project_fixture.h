// Shell tests around an open project: copies of the default projects in a
// temporary directory, optionally with definitions of one group "G" and one
// unit "U", and the trace log's texts.
#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include "copydirectory.h"
#include "qziblogmodel.h"
#include "shell_fixture.h"

class ProjectTest : public ShellTest {
protected:
    struct TestCase {
        TestCase(const QString& name = QString(), const QString& className = QStringLiteral("QzibScriptTestCase"),
                 const QString& fileName = QString())
            : name(name), className(className), fileName(fileName)
        {
        }
        QString name;
        QString className;
        QString fileName; // empty: "G/U/Test Cases/<name>"
    };

    // Definitions of one group "G" with one unit "U" holding `cases`; a
    // server project's unit gets an initialise and a clean-up test case
    // when `withInitCleanup`.
    static QString definitions(bool server, const QList<TestCase>& cases, bool withInitCleanup = true)
    {
        auto testCase = [](const char* element, const TestCase& t) {
            const QString file = t.fileName.isNull() ? QStringLiteral("G/U/Test Cases/") + t.name : t.fileName;
            return QStringLiteral(
                       "<%1 name=\"%2\" description=\"about %2\"><TestCaseParameters>"
                       "<TestCaseParameter key=\"ClassName\"><Value type=\"10\" data=\"%3\"/></TestCaseParameter>"
                       "<TestCaseParameter key=\"FileName\"><Value type=\"10\" data=\"%4\"/></TestCaseParameter>"
                       "</TestCaseParameters></%1>")
                .arg(QLatin1String(element), t.name.toHtmlEscaped(), t.className, file.toHtmlEscaped());
        };
        QString unit;
        if (server && withInitCleanup)
            unit += testCase("InitTestCase", {QStringLiteral("init.js")});
        unit += QStringLiteral("<TestCases>");
        for (const TestCase& t : cases)
            unit += testCase("TestCase", t);
        unit += QStringLiteral("</TestCases>");
        if (server && withInitCleanup)
            unit += testCase("CleanupTestCase", {QStringLiteral("cleanup.js")});
        return QStringLiteral("<KxProfiles><ProjectInfo ProjectType=\"%1\" Version=\"0.9.9.011\"/>"
                              "<Categories><Category name=\"Base\" description=\"\"/></Categories>"
                              "<ConformanceGroups><ConformanceGroup name=\"G\" description=\"group\"><ConformanceUnits>"
                              "<ConformanceUnit name=\"U\" description=\"unit\" category=\"Base\">%2</ConformanceUnit>"
                              "</ConformanceUnits></ConformanceGroup></ConformanceGroups><Profiles/></KxProfiles>")
            .arg(server ? QStringLiteral("ServerProject") : QStringLiteral("ClientProject"), unit);
    }

    // A copy of a default project named `name` in the temporary directory;
    // `kxprofiles` replaces its definition file when given.
    QString makeProject(bool server, const QString& name, const QString& kxprofiles = QString())
    {
        const QString path = QDir(tmp.path()).absoluteFilePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        copyDirectory(QDir(path),
                      QDir(QStringLiteral(KX_DEFAULT_PROJECTS) + (server ? "/ServerProject" : "/ClientProject")));
        QDir(path).mkdir(QStringLiteral("maintree"));
        QDir(path).mkdir(QStringLiteral("library"));
        if (!kxprofiles.isEmpty())
            writeFile(path + QStringLiteral("/kxprofiles.xml"), kxprofiles.toUtf8());
        return path;
    }

    static void writeFile(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(content);
    }

    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    static QzibProjectDescriptor descriptor(const QString& path)
    {
        QzibProjectDescriptor d;
        d.name = QDir(path).dirName();
        d.path = path;
        return d;
    }

    // Every trace-log line so far, after the log's drain has run.
    static QString logText(QzibMainWindow* w)
    {
        // The lines queued so far are moved into the table now, as the
        // log's batch timer would.
        QMetaObject::invokeMethod(w->traceLogModel(), "internalAddLog", Qt::DirectConnection);
        QStringList lines;
        QzibLogModel* log = w->traceLogModel();
        for (int r = 0; r < log->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < log->columnCount(); ++c)
                cells << log->index(r, c).data().toString();
            lines << cells.join(QLatin1Char('|'));
        }
        return lines.join(QLatin1Char('\n'));
    }

    QTemporaryDir tmp;
};
