// The window's pass-phrase source: a run's thread asks through the GUI
// thread, and a stop, a teardown or a GUI thread that waits for the run
// answers Bad at once instead of hanging.
#include "shell_fixture.h"

#include <QtCore/QThread>

#include <atomic>

#include "kxpassphrasesource.h"
#include "kxwindowpassphrasesource.h"

namespace {

// Asks the installed source from a thread of its own, as a script of a run.
class Asker : public QThread {
public:
    explicit Asker(KxPassPhraseSource* source) : m_source(source) {}
    void run() override
    {
        QByteArray phrase;
        ok = m_source->passPhrase(QStringLiteral("/keys/k.pem"), &phrase);
        answer = phrase;
        done = true;
    }
    std::atomic<bool> done{false};
    bool ok = false;
    QByteArray answer;

private:
    KxPassPhraseSource* m_source;
};

class PassPhrase : public ShellTest {};

TEST(PassPhraseSource, AThreadIsAnsweredThroughTheGuiThreadOrEndsBadOnCancel)
{
    QStringList asked;
    std::function<void()> whileAsked;
    KxWindowPassPhraseSource source([&](const QString& file) {
        asked << file;
        if (whileAsked)
            whileAsked();
        return QStringLiteral("s\u00e9cret");
    });

    Asker answered(&source);
    answered.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.done.load(); }, 30000));
    answered.wait();
    EXPECT_TRUE(answered.ok);
    EXPECT_EQ(answered.answer, QStringLiteral("s\u00e9cret").toUtf8());
    EXPECT_EQ(asked, QStringList{"/keys/k.pem"});

    // A stop while the question is on screen answers Bad at once; the
    // phrase typed afterwards goes nowhere.
    whileAsked = [&] { source.cancelQuestions(); };
    Asker stopped(&source);
    stopped.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.done.load(); }, 30000));
    stopped.wait();
    EXPECT_FALSE(stopped.ok);
    EXPECT_TRUE(stopped.answer.isEmpty());

    // Until the next run allows them, questions are refused unseen.
    whileAsked = nullptr;
    asked.clear();
    Asker refused(&source);
    refused.start();
    ASSERT_TRUE(refused.wait(30000));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(asked.isEmpty());
    source.allowQuestions();

    // The GUI thread blocks on the run: no question can reach it, so the
    // run's one is refused instead of waiting for ever.
    {
        KxWindowPassPhraseSource::GuiWaits waits(&source);
        Asker blocked(&source);
        blocked.start();
        ASSERT_TRUE(blocked.wait(30000));
        EXPECT_FALSE(blocked.ok);
    }
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(PassPhrase, TheWindowAsksItsPrompterAndAStopEndsTheQuestion)
{
    writeLaterStart();
    auto w = makeWindow();
    KxPassPhraseSource* source = KxPassPhrase_source();
    ASSERT_NE(source, nullptr);
    prompter.passPhraseAnswer = QStringLiteral("pw");
    Asker asker(source);
    asker.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asker.done.load(); }, 30000));
    asker.wait();
    EXPECT_TRUE(asker.ok);
    EXPECT_TRUE(prompter.asked.contains("passPhrase:/keys/k.pem"));

    prompter.onPassPhrase = [&] { w->m_pActStopRun->setEnabled(true), w->m_pActStopRun->trigger(); };
    Asker stopped(source);
    stopped.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.done.load(); }, 30000));
    stopped.wait();
    EXPECT_FALSE(stopped.ok);

    w.reset();
    EXPECT_EQ(KxPassPhrase_source(), nullptr) << "the window takes its source with it";
}

} // namespace
