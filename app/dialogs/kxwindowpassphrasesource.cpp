/*
 * Lets any thread get a pass phrase typed on the GUI thread: a foreign thread queues a Question,
 * posts answer to the GUI thread and sleeps on m_answered until finish marks the question done.
 * cancelQuestions and GuiWaits finish open questions as refused, so no waiter stays blocked, and
 * m_inside lets the destructor wait until every caller has left passPhrase.
 */
#include "kxwindowpassphrasesource.h"

#include <QtCore/QMetaObject>
#include <QtCore/QThread>

namespace {
// Zeroes the characters before clearing, so the typed phrase is not left in the string's buffer.
void wipe(QString* text)
{
    text->fill(QChar(0));
    text->clear();
}
} // namespace

KxWindowPassPhraseSource::KxWindowPassPhraseSource(Ask ask, QObject* parent) : QObject(parent), m_ask(std::move(ask)) {}

KxWindowPassPhraseSource::~KxWindowPassPhraseSource()
{
    cancelQuestions();
    // A thread woken by the cancel still leaves passPhrase through our mutex.
    while (m_inside.loadAcquire() > 0)
        QThread::yieldCurrentThread();
}

bool KxWindowPassPhraseSource::passPhrase(const QString& file, QByteArray* phrase)
{
    m_inside.ref();
    const bool answered = ask(file, phrase);
    m_inside.deref();
    return answered;
}

bool KxWindowPassPhraseSource::ask(const QString& file, QByteArray* phrase)
{
    // On the object's own thread a posted question could only be answered after this call
    // returned, so m_ask is called inline instead.
    if (QThread::currentThread() == thread()) {
        // A script on the GUI thread asks directly.
        {
            QMutexLocker lock(&m_mutex);
            if (m_refused || m_guiWaits > 0)
                return false;
        }
        QString text = m_ask(file);
        *phrase = text.toUtf8();
        wipe(&text);
        return !phrase->isEmpty();
    }

    // Shared by the waiter and the queued lambda, so the Question stays valid for whichever of
    // them finishes last.
    auto question = std::make_shared<Question>();
    question->file = file;
    QMutexLocker lock(&m_mutex);
    if (m_refused || m_guiWaits > 0)
        return false;
    m_open.append(question);
    QMetaObject::invokeMethod(
        this, [this, question] { answer(question); }, Qt::QueuedConnection);
    // Loops because wakeAll wakes every waiter and wakeups can be spurious; wait releases m_mutex
    // meanwhile so answer and cancels can run.
    while (!question->done)
        m_answered.wait(&m_mutex);
    const bool answered = question->answered;
    *phrase = question->phrase;
    KxPassPhrase_wipe(&question->phrase);
    return answered && !phrase->isEmpty();
}

void KxWindowPassPhraseSource::answer(const std::shared_ptr<Question>& question)
{
    {
        QMutexLocker lock(&m_mutex);
        // A cancel or a GuiWaits may already have finished it before this queued call ran.
        if (question->done)
            return;
        if (m_refused || m_guiWaits > 0) {
            finish(question, false, nullptr);
            return;
        }
    }
    // m_ask runs without m_mutex held, so other threads can still cancel or ask while the dialog
    // is open.
    QString text = m_ask(question->file);
    QByteArray bytes = text.toUtf8();
    wipe(&text);
    QMutexLocker lock(&m_mutex);
    // A cancel while the question was on screen has answered it already.
    if (!question->done)
        finish(question, !bytes.isEmpty(), &bytes);
    KxPassPhrase_wipe(&bytes);
}

void KxWindowPassPhraseSource::finish(const std::shared_ptr<Question>& question, bool answered, QByteArray* phrase)
{
    question->done = true;
    question->answered = answered;
    if (answered && phrase)
        question->phrase = *phrase;
    m_open.removeAll(question);
    m_answered.wakeAll();
}

void KxWindowPassPhraseSource::cancelQuestions()
{
    QMutexLocker lock(&m_mutex);
    m_refused = true;
    // Iterates a copy because finish removes each question from m_open.
    const auto open = m_open;
    for (const auto& question : open)
        finish(question, false, nullptr);
}

void KxWindowPassPhraseSource::allowQuestions()
{
    QMutexLocker lock(&m_mutex);
    m_refused = false;
}

KxWindowPassPhraseSource::GuiWaits::GuiWaits(KxWindowPassPhraseSource* source) : m_source(source)
{
    if (!m_source)
        return;
    QMutexLocker lock(&m_source->m_mutex);
    ++m_source->m_guiWaits;
    // Questions already posted would never be answered while the GUI
    // thread blocks: they are refused now.
    const auto open = m_source->m_open;
    for (const auto& question : open)
        m_source->finish(question, false, nullptr);
}

KxWindowPassPhraseSource::GuiWaits::~GuiWaits()
{
    if (!m_source)
        return;
    QMutexLocker lock(&m_source->m_mutex);
    --m_source->m_guiWaits;
}
