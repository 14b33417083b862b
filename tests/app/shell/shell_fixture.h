// Shared pieces of the shell tests: a prompter double that answers at once
// and records what it was asked, and a fixture that gives every test fresh
// per-user settings.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtCore/QStringList>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>

#include <QtWidgets/QMenu>

#include <deque>
#include <functional>
#include <memory>

#include "qzibmainwindow.h"
#include "qzibshellprompter.h"

class FakePrompter : public QzibShellPrompter {
public:
    void warning(const QString& title, const QString& text) override { asked << "warning:" + title + ":" + text; }
    void information(const QString& title, const QString& text) override
    {
        asked << "information:" + title + ":" + text;
    }
    // The project's questions answer from `questionAnswers`, else Cancel.
    Button question(const QString& title, const QString& text, bool) override
    {
        questions << title + ":" + text;
        if (questionAnswers.empty())
            return Cancel;
        const Button b = questionAnswers.front();
        questionAnswers.pop_front();
        return b;
    }
    QString saveFileName(const QString&, const QString&) override { return QString(); }
    QString openFileName(const QString&, const QString&) override { return QString(); }
    // The library dialog: declined unless `libDialogName` is set, which is
    // then typed as the new name.
    // Text inputs are cancelled.
    bool textInput(const QString& title, const QString&, QString&) override
    {
        asked << "input:" + title;
        return false;
    }
    bool scriptLibDialog(QzibScriptLibInfo& record) override
    {
        if (libDialogName.isEmpty())
            return false;
        record.name = libDialogName;
        return true;
    }

    void about(QWidget* parent, const QString& title, const QString& text) override
    {
        aboutParent = parent;
        aboutTitle = title;
        aboutText = text;
    }
    void aboutQt(QWidget*) override { asked << QStringLiteral("aboutQt"); }
    int execDialog(QDialog* dialog) override
    {
        if (onDialog)
            return onDialog(dialog);
        return QDialog::Rejected;
    }
    QString saveFileNameIn(QWidget*, const QString& caption, const QString& proposed, const QString& filter) override
    {
        asked << "save:" + caption + ":" + proposed + ":" + filter;
        return saveAnswer;
    }
    QString passPhrase(QWidget*, const QString& keyFile) override
    {
        asked << "passPhrase:" + keyFile;
        if (onPassPhrase)
            onPassPhrase();
        return passPhraseAnswer;
    }
    // Message boxes answer from `answers` (Cancel, or the escape button,
    // when it is empty) and are recorded as "ask:<title>:<text>".
    QMessageBox::StandardButton ask(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) override
    {
        asked << "ask:" + title + ":" + text;
        if (!answers.empty()) {
            const QMessageBox::StandardButton answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return buttons & QMessageBox::Cancel ? QMessageBox::Cancel : QMessageBox::No;
    }
    QString existingDirectory(QWidget*, const QString&, const QString& start, bool readOnly) override
    {
        asked << QStringLiteral("directory:%1:%2").arg(start).arg(readOnly);
        if (directories.empty())
            return QString();
        const QString d = directories.front();
        directories.pop_front();
        return d;
    }
    // Menus are recorded as their entries' texts, a submenu as
    // "<title>{<entries>}"; the entry named in `menuChoice` is triggered.
    void execMenu(QMenu* menu, const QPoint&) override
    {
        menus << menuText(menu);
        for (QAction* a : menu->actions())
            if (!a->menu() && a->text() == menuChoice)
                a->trigger();
    }
    static QString menuText(QMenu* menu)
    {
        QStringList entries;
        for (QAction* a : menu->actions())
            entries << (a->menu() ? a->text() + "{" + menuText(a->menu()) + "}" : a->text());
        return entries.join(QLatin1Char('|'));
    }

    QStringList asked;
    QWidget* aboutParent = nullptr;
    QString aboutTitle;
    QString aboutText;
    QString saveAnswer;
    std::function<int(QDialog*)> onDialog;
    std::function<void()> onPassPhrase;
    QString passPhraseAnswer;
    std::deque<QMessageBox::StandardButton> answers;
    std::deque<QString> directories;
    QStringList menus;
    QString menuChoice;
    QStringList questions;
    QString libDialogName;
    std::deque<Button> questionAnswers;
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Quillane"));
        QCoreApplication::setApplicationName(QStringLiteral("Zib Kestrix Probolex"));
        auto s = userSettings();
        s->clear();
        s->sync();
    }

    static std::unique_ptr<QSettings> userSettings()
    {
        return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quillane"),
                                           QStringLiteral("Zib Kestrix Probolex"));
    }

    // Settings of a user who has started the program before and does not
    // want the start-up wizard.
    static void writeLaterStart()
    {
        auto s = userSettings();
        s->setValue(QStringLiteral("MainWindow/FirstStart"), false);
        s->setValue(QStringLiteral("MainWindow/ShowStartupDialog"), false);
        s->sync();
    }

    // Shown, as the program shows it before anything else happens: the
    // docks' show/hide actions follow what is on screen.
    std::unique_ptr<QzibMainWindow> makeWindow()
    {
        auto window = std::make_unique<QzibMainWindow>();
        window->setPrompter(&prompter);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    static void changeState(QzibMainWindow* window, int state)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(window, "sltChangeGuiState", Q_ARG(int, state)));
    }

    FakePrompter prompter;
};
