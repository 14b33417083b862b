#include "qziboutputwidget.h"

#include <QtCore/QMutexLocker>
#include <QtGui/QTextCharFormat>
#include <QtGui/QTextCursor>
#include <QtWidgets/QAction>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include "qzibengineresources.h"

QzibOutputWidget::QzibOutputWidget(int maximumBlockCount, QWidget* parent)
    : QWidget(parent), m_maximumBlockCount(maximumBlockCount)
{
    kxInitEngineResources();
    m_clearAction = new QAction(QIcon(QStringLiteral(":/images/editdelete.png")), QStringLiteral("Clear"), this);
    m_textEdit = new QTextEdit(this);
    m_textEdit->setReadOnly(true);
    auto* toolBar = new QToolBar(this);
    toolBar->addAction(m_clearAction);
    // Edge to edge like the other panes of the docks: margins would raise
    // the least height of the tabbed docks it lies in, taken from the
    // editor when the pane is first seen.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(m_textEdit);
    setLayout(layout);
    m_textEdit->document()->setMaximumBlockCount(m_maximumBlockCount);
    connect(m_clearAction, &QAction::triggered, this, &QzibOutputWidget::clear);
    connect(&m_timer, &QTimer::timeout, this, &QzibOutputWidget::internalAddLog);
    m_timer.start(250);
}

QzibOutputWidget::~QzibOutputWidget() = default;

void QzibOutputWidget::addLog(const QString& text, int outputLevel)
{
    Line line{text, outputLevel};
    {
        QMutexLocker lock(&m_mutex);
        m_pending.push_back(std::move(line));
    }
    emit lineAdded(text, outputLevel);
}

QColor QzibOutputWidget::levelColour(int outputLevel)
{
    if (outputLevel == 0)
        return QColor(Qt::black);
    if (outputLevel == 1)
        return QColor(255, 100, 0);
    return QColor(Qt::red);
}

void QzibOutputWidget::internalAddLog()
{
    QMutexLocker lock(&m_mutex);
    if (m_pending.empty())
        return;
    QScrollBar* bar = m_textEdit->verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    QTextDocument* document = m_textEdit->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (const Line& line : m_pending) {
        // Plain text: a server's strings printed by a script must not be
        // able to restyle or hide lines as rich text could.
        QTextCharFormat format;
        format.setForeground(levelColour(line.level));
        if (m_hasLines)
            cursor.insertBlock();
        m_hasLines = true;
        cursor.insertText(line.text, format);
    }
    cursor.endEditBlock();
    m_pending.clear();
    if (atBottom)
        bar->setValue(bar->maximum());
}

void QzibOutputWidget::clear()
{
    QMutexLocker lock(&m_mutex);
    m_pending.clear();
    m_textEdit->clear();
    m_hasLines = false;
}
