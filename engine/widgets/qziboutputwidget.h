// The script output pane: a read-only text area with a "Clear" action. Lines
// with an output level (0 normal, 1 warning, anything else error) are added
// from any thread and appended on the GUI thread every 250 ms, as plain text
// in the level's colour; the document keeps at most the given number of
// paragraphs.
#pragma once

#include <QtCore/QMutex>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <vector>

class QAction;
class QTextEdit;

class QzibOutputWidget : public QWidget {
    Q_OBJECT
public:
    QzibOutputWidget(int maximumBlockCount, QWidget* parent = nullptr);
    ~QzibOutputWidget() override;

    // Any thread.
    void addLog(const QString& text, int outputLevel);

    QTextEdit* textEdit() const { return m_textEdit; }
    QAction* clearAction() const { return m_clearAction; }

    // The colour of a level: black, RGB (255, 100, 0), red.
    static QColor levelColour(int outputLevel);

public slots:
    // Drops the pending lines and empties the text area.
    void clear();

signals:
    // Every line as it is added, on the adding thread (before it is shown);
    // the script runner writes the pane's lines to its output through it.
    void lineAdded(const QString& text, int outputLevel);

private slots:
    void internalAddLog();

private:
    struct Line {
        QString text;
        int level;
    };
    QMutex m_mutex;
    std::vector<Line> m_pending;
    QTimer m_timer;
    int m_maximumBlockCount;
    QAction* m_clearAction;
    QTextEdit* m_textEdit;
    // The first line goes into the document's first (empty) block.
    bool m_hasLines = false;
};
