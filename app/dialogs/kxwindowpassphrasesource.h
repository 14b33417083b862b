// The pass-phrase source of the main window: a script's thread asks the user
// through the GUI thread without ever blocking for good.
//
// A question from another thread is posted to the GUI thread; the asking
// thread then waits on a condition that the answer wakes, and so do a stop,
// the engine's teardown and the window's close (cancelQuestions), which all
// answer Bad at once. While the GUI thread itself waits for the run, or after
// a cancel until the next run starts, a question is refused without being
// shown. The phrase is never logged and is wiped as soon as it is handed on.
#pragma once

#include <QtCore/QAtomicInt>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QWaitCondition>

#include <functional>
#include <memory>

#include "kxpassphrasesource.h"

class KxWindowPassPhraseSource : public QObject, public KxPassPhraseSource {
    Q_OBJECT
public:
    // `ask` runs on the GUI thread (the thread of this object) and returns
    // the phrase typed for the key file, empty when the user declined.
    using Ask = std::function<QString(const QString& keyFile)>;

    explicit KxWindowPassPhraseSource(Ask ask, QObject* parent = nullptr);
    ~KxWindowPassPhraseSource() override;

    bool passPhrase(const QString& file, QByteArray* phrase) override;

    // Answers every open question with Bad and refuses new ones until
    // allowQuestions. Any thread.
    void cancelQuestions();
    void allowQuestions();

    // While the GUI thread blocks on the run it must not be asked: questions
    // are refused instead of shown. GUI thread.
    class GuiWaits {
    public:
        explicit GuiWaits(KxWindowPassPhraseSource* source);
        ~GuiWaits();

    private:
        KxWindowPassPhraseSource* m_source;
    };

private:
    struct Question {
        QString file;
        bool done = false;
        bool answered = false;
        QByteArray phrase;
    };
    bool ask(const QString& file, QByteArray* phrase);
    void answer(const std::shared_ptr<Question>& question);
    // Under m_mutex.
    void finish(const std::shared_ptr<Question>& question, bool answered, QByteArray* phrase);

    Ask m_ask;
    QMutex m_mutex;
    QWaitCondition m_answered;
    QList<std::shared_ptr<Question>> m_open;
    bool m_refused = false;
    int m_guiWaits = 0;
    QAtomicInt m_inside;
};
