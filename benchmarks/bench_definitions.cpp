// Speed of the conformance definitions' exchange: save and load of 1,000 and
// 10,000 test cases (units of 10 test cases with "ClassName" and "FileName",
// in 10 groups, plus 20 profiles) through "xml://" and "csv://"; a load
// includes the rebuild of both trees. Baselines of the same run: QFile's
// readAll and a do-nothing QXmlStreamReader walk over the set's XML file.
// Goals: a load costs at most 3x the walk; 10x the test cases costs at most
// 12x the time for each of the four operations. A chain of 200,000 included
// profiles loads through either reader, and a tick on its first profile
// completes, in under 1 s each (the 1,000-profile chain beside it).
#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QXmlStreamReader>
#include <QtGui/QGuiApplication>

#include <map>
#include <memory>

#include "qzibdefinitionnodes.h"
#include "qzibnullprojectenvironment.h"
#include "qzibplproject.h"
#include "qzibprofilemodel.h"

namespace {

// The definition file of `units` units of 10 test cases in 10 groups and 20
// profiles, each including every 20th unit.
QByteArray definitionFile(int units)
{
    QByteArray xml = "<KxProfiles><ProjectInfo ProjectType=\"ServerProject\"/><Categories><Category name=\"Base\"/>"
                     "</Categories><ConformanceGroups>";
    const int perGroup = units / 10;
    for (int g = 0; g < 10; ++g) {
        xml += "<ConformanceGroup name=\"Group " + QByteArray::number(g) + "\"><ConformanceUnits>";
        for (int u = 0; u < perGroup; ++u) {
            const QByteArray unit = "Unit " + QByteArray::number(g * perGroup + u);
            xml += "<ConformanceUnit name=\"" + unit + "\" category=\"Base\" description=\"a unit\"><TestCases>";
            for (int t = 0; t < 10; ++t) {
                const QByteArray name = QByteArray::number(t).rightJustified(3, '0') + ".js";
                xml += "<TestCase name=\"" + name +
                       "\" description=\"checks one thing\"><TestCaseParameters>"
                       "<TestCaseParameter key=\"ClassName\"><Value type=\"10\" data=\"QzibScriptTestCase\" "
                       "typename=\"QString\"/></TestCaseParameter><TestCaseParameter key=\"FileName\"><Value "
                       "type=\"10\" data=\"Group " +
                       QByteArray::number(g) + "/" + unit + "/Test Cases/" + name +
                       "\" typename=\"QString\"/></TestCaseParameter></TestCaseParameters></TestCase>";
            }
            xml += "</TestCases></ConformanceUnit>";
        }
        xml += "</ConformanceUnits></ConformanceGroup>";
    }
    xml += "</ConformanceGroups><Profiles>";
    for (int p = 0; p < 20; ++p) {
        xml += "<Profile name=\"Profile " + QByteArray::number(p) + "\" category=\"Base\"><IncludeConformanceUnits>";
        for (int u = p; u < units; u += 20)
            xml += "<IncludeConformanceUnit name=\"Unit " + QByteArray::number(u) + "\" group=\"Group " +
                   QByteArray::number(u / perGroup) + "\"/>";
        xml += "</IncludeConformanceUnits><IncludeProfiles>";
        if (p > 0)
            xml += "<IncludeProfile name=\"Profile " + QByteArray::number(p - 1) + "\"/>";
        xml += "</IncludeProfiles></Profile>";
    }
    return xml + "</Profiles></KxProfiles>";
}

// One project per size, loaded once, with its set written as XML and CSV.
struct Fixture {
    explicit Fixture(int testCases) : project(&environment)
    {
        QFile source(dir.filePath("source.xml"));
        source.open(QIODevice::WriteOnly);
        source.write(definitionFile(testCases / 10));
        source.close();
        project.loadFromUrl("xml://" + source.fileName());
        xmlPath = dir.filePath("set.xml");
        csvPath = dir.filePath("set");
        project.saveToUrl("xml://" + xmlPath);
        project.saveToUrl("csv://" + csvPath);
    }
    QTemporaryDir dir;
    QzibNullProjectEnvironment environment;
    QzibPLProject project;
    QString xmlPath;
    QString csvPath;
};

Fixture& fixture(int testCases)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[testCases];
    if (!f)
        f = std::make_unique<Fixture>(testCases);
    return *f;
}

// Profiles each including the next two: the include graph reaches the last
// one along exponentially many paths. Loading such a file through both
// readers; the counter "peak_rss_mb" is the process's peak resident set.
QByteArray diamondFile(int profiles)
{
    QByteArray xml = "<KxProfiles><ProjectInfo ProjectType=\"ServerProject\"/><Categories><Category name=\"B\"/>"
                     "</Categories><ConformanceGroups><ConformanceGroup name=\"G\"><ConformanceUnits>";
    for (int i = 0; i < profiles; ++i)
        xml += "<ConformanceUnit name=\"U" + QByteArray::number(i) + "\" category=\"B\"/>";
    xml += "</ConformanceUnits></ConformanceGroup></ConformanceGroups><Profiles>";
    for (int i = 0; i < profiles; ++i) {
        xml += "<Profile name=\"P" + QByteArray::number(i) +
               "\" category=\"B\"><IncludeConformanceUnits>"
               "<IncludeConformanceUnit name=\"U" +
               QByteArray::number(i) + "\"/></IncludeConformanceUnits><IncludeProfiles>";
        for (int j = i + 1; j <= i + 2 && j < profiles; ++j)
            xml += "<IncludeProfile name=\"P" + QByteArray::number(j) + "\"/>";
        xml += "</IncludeProfiles></Profile>";
    }
    return xml + "</Profiles></KxProfiles>";
}

double peakRssMb()
{
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

void BM_LoadProfileDiamond(benchmark::State& state)
{
    QTemporaryDir dir;
    QzibNullProjectEnvironment environment;
    QzibPLProject project(&environment);
    QFile source(dir.filePath("diamond.xml"));
    source.open(QIODevice::WriteOnly);
    source.write(diamondFile(int(state.range(0))));
    source.close();
    project.loadFromUrl("xml://" + source.fileName());
    project.saveToUrl("csv://" + dir.filePath("set"));
    const bool csv = state.range(1) != 0;
    const QString url = csv ? "csv://" + dir.filePath("set") : "xml://" + source.fileName();
    for (auto _ : state)
        benchmark::DoNotOptimize(project.loadFromUrl(url));
    state.counters["peak_rss_mb"] = peakRssMb();
}

// A chain of profiles, each including the next, the last including the one
// unit of group "G" with its one test case. A crafted file or set of this
// shape walked the chain once per profile, and deep enough it overflowed the
// stack when loaded, ticked or painted.
QByteArray chainFile(int profiles)
{
    QByteArray xml = "<KxProfiles><ProjectInfo ProjectType=\"ClientProject\"/><Categories><Category name=\"B\"/>"
                     "</Categories><ConformanceGroups><ConformanceGroup name=\"G\"><ConformanceUnits>"
                     "<ConformanceUnit name=\"U\" category=\"B\"><TestCases><TestCase name=\"t.js\"/></TestCases>"
                     "</ConformanceUnit></ConformanceUnits></ConformanceGroup></ConformanceGroups><Profiles>";
    xml.reserve(profiles * 96);
    for (int i = 0; i < profiles; ++i) {
        xml += "<Profile name=\"P" + QByteArray::number(i) + "\" category=\"B\">";
        if (i + 1 < profiles)
            xml += "<IncludeProfiles><IncludeProfile name=\"P" + QByteArray::number(i + 1) + "\"/></IncludeProfiles>";
        else
            xml += "<IncludeConformanceUnits><IncludeConformanceUnit name=\"U\" group=\"G\"/>"
                   "</IncludeConformanceUnits>";
        xml += "</Profile>";
    }
    return xml + "</Profiles></KxProfiles>";
}

// One project per chain length, loaded from the file, with the file and its
// set written as CSV.
struct ChainFixture {
    explicit ChainFixture(int profiles) : project(&environment)
    {
        xmlPath = dir.filePath("chain.xml");
        csvPath = dir.filePath("set");
        QFile source(xmlPath);
        source.open(QIODevice::WriteOnly);
        source.write(chainFile(profiles));
        source.close();
        project.loadFromUrl("xml://" + xmlPath);
        project.saveToUrl("csv://" + csvPath);
    }
    QTemporaryDir dir;
    QzibNullProjectEnvironment environment;
    QzibPLProject project;
    QString xmlPath;
    QString csvPath;
};

ChainFixture& chainFixture(int profiles)
{
    static std::map<int, std::unique_ptr<ChainFixture>> fixtures;
    auto& f = fixtures[profiles];
    if (!f)
        f = std::make_unique<ChainFixture>(profiles);
    return *f;
}

// Loading the chain, both trees rebuilt: range(1) 0 reads the file, 1 the set.
void BM_LoadProfileChain(benchmark::State& state)
{
    ChainFixture& f = chainFixture(int(state.range(0)));
    const QString url = state.range(1) ? "csv://" + f.csvPath : "xml://" + f.xmlPath;
    for (auto _ : state) {
        if (!f.project.loadFromUrl(url))
            state.SkipWithError("the chain did not load");
    }
    state.counters["peak_rss_mb"] = peakRssMb();
}

// A tick on the first profile's row in the profile tree: every profile of
// the chain, the unit and its test case become checked and every row of the
// category is announced. The untick between two ticks is not timed.
void BM_TickProfileChain(benchmark::State& state)
{
    ChainFixture& f = chainFixture(int(state.range(0)));
    f.project.loadFromUrl("xml://" + f.xmlPath);
    QzibProfileModel* model = f.project.profileModel();
    const QModelIndex first = model->index(0, 0, model->index(0, 0));
    QzibConformanceUnit* unit = f.project.conformanceUnits().value("U");
    for (auto _ : state) {
        model->setData(first, Qt::Checked, Qt::CheckStateRole);
        state.PauseTiming();
        if (!unit->isChecked())
            state.SkipWithError("the tick did not reach the unit");
        model->setData(first, Qt::Unchecked, Qt::CheckStateRole);
        state.ResumeTiming();
    }
}

void BM_Baseline_ReadAll(benchmark::State& state)
{
    Fixture& f = fixture(int(state.range(0)));
    for (auto _ : state) {
        QFile file(f.xmlPath);
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll());
    }
}

void BM_Baseline_StreamWalk(benchmark::State& state)
{
    Fixture& f = fixture(int(state.range(0)));
    for (auto _ : state) {
        QFile file(f.xmlPath);
        file.open(QIODevice::ReadOnly);
        QXmlStreamReader xml(&file);
        int tokens = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
    }
}

void BM_LoadXml(benchmark::State& state)
{
    Fixture& f = fixture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.project.loadFromUrl("xml://" + f.xmlPath));
}

void BM_SaveXml(benchmark::State& state)
{
    Fixture& f = fixture(int(state.range(0)));
    const QString target = f.dir.filePath("out.xml");
    for (auto _ : state)
        benchmark::DoNotOptimize(f.project.saveToUrl("xml://" + target));
}

void BM_LoadCsv(benchmark::State& state)
{
    Fixture& f = fixture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.project.loadFromUrl("csv://" + f.csvPath));
    f.project.loadFromUrl("xml://" + f.xmlPath);
}

void BM_SaveCsv(benchmark::State& state)
{
    Fixture& f = fixture(int(state.range(0)));
    const QString target = f.dir.filePath("out");
    for (auto _ : state)
        benchmark::DoNotOptimize(f.project.saveToUrl("csv://" + target));
}

BENCHMARK(BM_Baseline_ReadAll)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_StreamWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadXml)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveXml)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCsv)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveCsv)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProfileDiamond)->Args({40, 0})->Args({40, 1})->Unit(benchmark::kMillisecond);
// Goal: at 200,000 profiles a load (either reader) and a tick each under 1 s.
BENCHMARK(BM_LoadProfileChain)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({200000, 0})
    ->Args({200000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickProfileChain)->Arg(1000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
