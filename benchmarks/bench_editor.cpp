// The script editor's loading cost: setPlainText of a generated script and a
// full rehighlight, in the script editor (highlighter, brackets, folds)
// against a plain-text editor whose highlighter sets one format per line,
// at 1,000 and 20,000 lines. Compare the time per line (items_per_second)
// between the two editors and between the sizes.
#include <benchmark/benchmark.h>

#include <QtGui/QSyntaxHighlighter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

#include "scriptedit.h"
#include "scripthighlighter.h"

namespace {

QApplication* application()
{
    static int argc = 1;
    static char name[] = "bench_editor";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return app;
}

// A test script of n lines: functions with comments, strings, numbers,
// keywords, calls and nested braces.
QString script(int n)
{
    static const char* const body[] = {
        "// Reads the node and checks the answer of the server.",
        "function check%1(session) {",
        "    var request = new KxReadRequest();",
        "    request.NodesToRead[0].NodeId = new KxNodeId(0, %1);",
        "    /* the value attribute */ request.NodesToRead[0].AttributeId = 13;",
        "    var response = session.read(request);",
        "    if (response.Results[0].StatusCode.isBad()) {",
        "        addError(\"Read of node \" + %1 + \" failed: \" + response.Results[0].StatusCode);",
        "        return false;",
        "    }",
        "    return response.Results[0].Value.toDouble() > 0.5e3;",
        "}",
    };
    const int size = int(sizeof(body) / sizeof(body[0]));
    QStringList lines;
    lines.reserve(n);
    for (int i = 0; i < n; ++i)
        lines << QString::fromLatin1(body[i % size]).replace(QLatin1String("%1"), QString::number(i));
    return lines.join(QLatin1Char('\n'));
}

class OneFormatPerLine : public QSyntaxHighlighter {
public:
    explicit OneFormatPerLine(QTextDocument* document) : QSyntaxHighlighter(document)
    {
        m_format.setForeground(QColor(0, 0, 128));
    }

protected:
    void highlightBlock(const QString& text) override { setFormat(0, text.size(), m_format); }

private:
    QTextCharFormat m_format;
};

void BM_ScriptEdit(benchmark::State& state)
{
    application();
    const int n = static_cast<int>(state.range(0));
    const QString text = script(n);
    ScriptEdit edit;
    for (auto _ : state) {
        edit.setPlainText(text);
        edit.highlighter()->rehighlight();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_PlainTextEditBaseline(benchmark::State& state)
{
    application();
    const int n = static_cast<int>(state.range(0));
    const QString text = script(n);
    QPlainTextEdit edit;
    OneFormatPerLine highlighter(edit.document());
    for (auto _ : state) {
        edit.setPlainText(text);
        highlighter.rehighlight();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_PlainTextEditBaseline)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptEdit)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
