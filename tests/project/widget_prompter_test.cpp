// The program's prompter: standard message boxes and file dialogs, driven
// headless by answering the modal widget as it opens.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>

#include <functional>

#include "qzibwidgetprompter.h"

namespace {

// Runs `answer` on the modal widget that opens next.
void whenModal(std::function<void(QWidget*)> answer)
{
    // A zero-delay timer fires once the event loop runs, which is inside the modal loop of the
    // prompt call made after whenModal, so the widget can be answered there.
    QTimer::singleShot(0, [answer] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) {
            // Until a modal widget is active, the check is queued again for the next turn of the
            // event loop.
            whenModal(answer);
            return;
        }
        answer(w);
    });
}

TEST(WidgetPrompter, QuestionsMapTheirButtons)
{
    QzibWidgetPrompter prompter(nullptr, nullptr);
    // withNo is passed as question()'s third argument; the last case shows that Yes still maps
    // when the box has no No button.
    struct Case {
        bool withNo;
        QMessageBox::StandardButton click;
        QzibPrompter::Button expected;
    } cases[] = {{true, QMessageBox::Yes, QzibPrompter::Yes},
                 {true, QMessageBox::No, QzibPrompter::No},
                 {true, QMessageBox::Cancel, QzibPrompter::Cancel},
                 {false, QMessageBox::Yes, QzibPrompter::Yes}};
    for (const Case& c : cases) {
        QString shown;
        bool hasNo = false;
        // This must be queued before question() is called, because question() blocks in the box's
        // modal loop until a button is clicked.
        whenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            shown = box->windowTitle() + "|" + box->text();
            hasNo = box->button(QMessageBox::No) != nullptr;
            box->button(c.click)->click();
        });
        EXPECT_EQ(prompter.question("Delete Script", "Really?", c.withNo), c.expected);
        EXPECT_EQ(shown, "Delete Script|Really?");
        EXPECT_EQ(hasNo, c.withNo);
    }
}

TEST(WidgetPrompter, WarningsAndFileDialogs)
{
    QTemporaryDir dir;
    QWidget parent;
    // Dialogs get the local widget as parent, and the script-library callback accepts only records
    // named "ok".
    QzibWidgetPrompter prompter([&parent] { return &parent; }, [](QzibScriptLibInfo& r) { return r.name == "ok"; });
    QString shown;
    whenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        shown = box->windowTitle() + "|" + box->text();
        box->button(QMessageBox::Ok)->click();
    });
    prompter.warning("Internal error.", "importTestScript() pParentNode==0");
    EXPECT_EQ(shown, "Internal error.|importTestScript() pParentNode==0");

    const QString target = dir.filePath("out.xml");
    QWidget* dialogParent = nullptr;
    whenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        shown = dialog->windowTitle();
        dialogParent = dialog->parentWidget();
        dialog->selectFile(target);
        // QFileDialog::accept is protected, so it is called through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(prompter.saveFileName("Path for saving the xml file", "Xml File (*.xml)"), target);
    EXPECT_EQ(shown, "Path for saving the xml file");
    EXPECT_EQ(dialogParent, &parent);

    // Rejecting the dialog, here reached through its QDialog base, makes openFileName return an
    // empty string.
    whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_TRUE(prompter.openFileName("Xml File to import", "Xml File (*.xml)").isEmpty());

    QzibScriptLibInfo record;
    record.name = "ok";
    // The result is whatever the callback from the constructor returns for this record.
    EXPECT_TRUE(prompter.scriptLibDialog(record));
    record.name = "no";
    EXPECT_FALSE(prompter.scriptLibDialog(record));
    EXPECT_FALSE(QzibWidgetPrompter(nullptr, nullptr).scriptLibDialog(record));
}

} // namespace
