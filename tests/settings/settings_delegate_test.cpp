// The value editors: one kind per value type, what each shows for a stored
// text and the text it writes back; the path editors' relative paths and
// when they commit.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFontDatabase>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QToolButton>

#include <memory>

#include "qzibfilechooser.h"
#include "qzibsettingsdelegate.h"
#include "qzibsettingsdetailsproxymodel.h"
#include "qzibwidgetrelativefile.h"
#include "qzibwidgetrelativepath.h"
#include "settings/settings_app.h"
#include "settings/settings_fixture.h"

using namespace kxsettingstest;

namespace {

// What an editor shows, as text: a spin box its text, a check box its
// state, a choice list its current text, the others their line's text.
QString shown(QWidget* editor)
{
    // A special value text is shown only while the value sits at the minimum, as a spin box itself
    // displays it: with 0..2147483647 and "Infinite", a value of 0 reads "Infinite" and 7 reads
    // "7".
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        const bool special = !spin->specialValueText().isEmpty() && spin->value() == spin->minimum();
        return special ? spin->specialValueText() : QString::number(spin->value());
    }
    // The state is written as its Qt::CheckState number, so 0 is unchecked, 1 partially checked
    // and 2 checked; the Bool expectations are written in these digits.
    if (auto* check = qobject_cast<QCheckBox*>(editor))
        return QString::number(check->checkState());
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        return combo->currentText();
    // The path and file editors are composite widgets, so their text is read from their inner line
    // edit.
    if (auto* path = qobject_cast<QzibWidgetRelativePath*>(editor))
        return path->lineEdit()->text();
    if (auto* file = qobject_cast<QzibWidgetRelativeFile*>(editor))
        return file->lineEdit()->text();
    // qobject_cast also accepts subclasses here, so any line-edit-derived editor lands in this
    // branch.
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        return line->text();
    // An editor of no known kind yields "?", which can never match an expectation and so shows up
    // in the joined text.
    return QStringLiteral("?");
}

// Lists a choice list's items as "text", or "text=data" where an item carries data, joined by
// commas; any other editor gives the empty string the cases expect.
QString itemsOf(QWidget* editor)
{
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo)
        return QString();
    QStringList texts, items;
    for (int i = 0; i < combo->count(); ++i) {
        texts << combo->itemText(i);
        items << combo->itemText(i) + (combo->itemData(i).isValid() ? "=" + combo->itemData(i).toString() : "");
    }
    // Only the item texts are compared with the installed font families, so a font list collapses
    // to "<fonts>" and the expectation does not depend on the fonts of the machine.
    return texts == QFontDatabase().families() ? QStringLiteral("<fonts>") : items.join(QLatin1Char(','));
}

// Gives "min..max special" for a spin box; without a special text the result still ends in the
// separating space, as in "0..2147483647 ".
QString rangeOf(QWidget* editor)
{
    auto* spin = qobject_cast<QSpinBox*>(editor);
    return spin ? QStringLiteral("%1..%2 %3").arg(spin->minimum()).arg(spin->maximum()).arg(spin->specialValueText())
                : QString();
}

// For each value type, builds a folder with six settings, checks the first row's editor kind,
// range, items, base and filter, then shows and commits every row and compares the joined texts.
TEST(SettingsDelegate, EachValueTypeGetsItsEditorShowsStoredTextsAndWritesText)
{
    TestApplication app;
    QTemporaryDir projectDir;
    // The opened project gives value types 9 and 13 to 15 their base directory; the other path
    // editors use the current directory.
    app.openProject(projectDir.path());
    const QString fonts = QStringLiteral("<fonts>");
    // Each text becomes a setting whose name and stored value are both that text, in this order of
    // rows.
    const char* const stored[] = {"5", "2", "1", "true", "Info", "info"};
    // The expectation when all six rows show and write their text unchanged.
    const QString texts = QStringLiteral("5,2,1,true,Info,info");
    const QString cwd = QDir::currentPath();
    const QString project = projectDir.path();
    // Range and items stay empty for editors that are not spin boxes or choice lists; base and
    // filter are only checked for the two path editors.
    const struct {
        int valueType;
        const char* editorClass;
        QString range;
        QString items;
        QString base; // path editors
        QString filter;
        QString shown;
        QString written;
    } cases[] = {
        {0, "QExpandingLineEdit", "", "", "", "", texts, texts},
        // A number type's stored text that is no number gets a line with
        // the text, which it writes back as it was: a spin box would show
        // and write its minimum, a number the text does not mean.
        {1, "QSpinBox", "-2147483647..2147483647 ", "", "", "", texts, texts},
        {2, "QSpinBox", "0..2147483647 ", "", "", "", texts, texts},
        {3, "QSpinBox", "0..2147483647 Infinite", "", "", "", texts, texts},
        // A Bool's check box for its own forms, a line for any other text
        // (see the test of Bool settings below).
        {4, "QExpandingLineEdit", "", "", "", "", "5,2,1,2,Info,info", texts},
        {5, "QExpandingLineEdit", "", "", "", "", texts, texts},
        {6, "QComboBox", "", fonts, "", "", fonts, fonts},
        {7, "QComboBox", "", "All,Paranoid,Data,Function,Info,Warning,Error", "", "", "All,All,All,All,Info,All",
         "All,All,All,All,Info,All"},
        {8, "QzibWidgetRelativePath", "", "", cwd, "", texts, texts},
        {9, "QzibWidgetRelativePath", "", "", project, "", texts, texts},
        {10, "QzibWidgetRelativeFile", "", "", cwd, "DER files (*.der)", texts, texts},
        {11, "QzibWidgetRelativeFile", "", "", cwd, "CRL files (*.crl)", texts, texts},
        {12, "QzibWidgetRelativeFile", "", "", cwd, "PEM files (*.pem)", texts, texts},
        {13, "QzibWidgetRelativeFile", "", "", project, "DER files (*.der)", texts, texts},
        {14, "QzibWidgetRelativeFile", "", "", project, "CRL files (*.crl)", texts, texts},
        {15, "QzibWidgetRelativeFile", "", "", project, "PEM files (*.pem)", texts, texts},
        {16, "QComboBox", "", "Invalid=0,None=1,Sign=2,SignAndEncrypt=3", "", "",
         "Invalid,Sign,None,Invalid,Invalid,Invalid", "0,2,1,0,0,0"},
        {17, "QComboBox", "", "Invalid_PKI=0,NO_PKI=1,Override=2,OpenSSL_PKI=3,Win32_PKI=4", "", "",
         "Invalid_PKI,Override,NO_PKI,Invalid_PKI,Invalid_PKI,Invalid_PKI", "0,2,1,0,0,0"},
        {18, "QComboBox", "",
         "None=0,Basic128=1,Basic128Rsa15=2,Basic192=3,Basic192Rsa15=4,Basic256=5,Basic256Rsa15=6,Basic256Sha256=7", "",
         "", "Basic256,Basic128Rsa15,Basic128,None,None,None", "5,2,1,0,0,0"},
        {19, "QExpandingLineEdit", "", "", "", "", texts, texts},
        {-1, "QExpandingLineEdit", "", "", "", "", texts, texts},
    };
    // For the font type, each of the six texts shows and writes the first family, since the
    // expectation built below repeats it six times.
    const QString firstFont = QFontDatabase().families().value(0);
    // Every editor must be parented to this widget, which is checked for each row.
    QWidget viewport;
    // One delegate is reused for every case and row.
    QzibSettingsDelegate delegate;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valueType);
        // A fresh model per case keeps the written values of one value type from reaching the
        // next.
        QzibSettingsModel m;
        const QModelIndex folder = addNode(m, QModelIndex(), QStringLiteral("F"), 0);
        for (const char* text : stored)
            addNode(m, folder, QLatin1String(text), 1, QLatin1String(text), c.valueType);
        // The details proxy lists the folder's settings as rows; column 1 holds the value the
        // delegate edits.
        QzibSettingsDetailsProxyModel details(m.nodeFromIndex(folder));
        QStringList shownTexts, writtenTexts;
        for (int row = 0; row < details.rowCount(); ++row) {
            const QModelIndex index = details.index(row, 1);
            // The unique_ptr deletes the editor at the end of each row; a QObject removes itself
            // from its parent when destroyed, so the viewport does not delete it again.
            std::unique_ptr<QWidget> editor(delegate.createEditor(&viewport, QStyleOptionViewItem(), index));
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(editor->parentWidget(), &viewport);
            // The class is checked on row 0, whose text is "5": for the Bool type that is no Bool
            // form, so the expected class is a line edit although rows "2", "1" and "true" get
            // check boxes.
            if (row == 0) {
                EXPECT_STREQ(editor->metaObject()->className(), c.editorClass);
                EXPECT_EQ(rangeOf(editor.get()), c.range);
                EXPECT_EQ(itemsOf(editor.get()), c.items);
                if (auto* path = qobject_cast<QzibWidgetRelativePath*>(editor.get())) {
                    EXPECT_EQ(path->baseDirectory(), c.base);
                }
                if (auto* file = qobject_cast<QzibWidgetRelativeFile*>(editor.get())) {
                    EXPECT_EQ(file->baseDirectory(), c.base);
                    EXPECT_EQ(file->fileFilter(), c.filter);
                }
            }
            // The editor is filled from the model, read back as text, then committed unchanged, so
            // the written text shows what an untouched editor writes.
            delegate.setEditorData(editor.get(), index);
            shownTexts << shown(editor.get());
            delegate.setModelData(editor.get(), &details, index);
            // value(key, true) reads the edited value rather than the saved one; this relies on
            // the proxy's rows following the folder's child order.
            writtenTexts << m.value(m.nodeFromIndex(folder)->child(row)->key(), true).toString();
        }
        // Example for type 16: "2" shows Sign and writes "2", "1" shows None, and "5", "true",
        // "Info" and "info" have no item with that data and fall back to Invalid, writing "0".
        const QString sixFirstFonts = QVector<QString>(6, firstFont).toList().join(QLatin1Char(','));
        // The "<fonts>" marker is replaced by six copies of the first family only here, after the
        // editor checks.
        const QString expectedShown = c.shown == fonts ? sixFirstFonts : c.shown;
        const QString expectedWritten = c.written == fonts ? sixFirstFonts : c.written;
        EXPECT_EQ(shownTexts.join(QLatin1Char(',')), expectedShown);
        EXPECT_EQ(writtenTexts.join(QLatin1Char(',')), expectedWritten);
    }
    // Only a settings table gets editors.
    QzibSettingsModel other;
    // A setting in a plain settings model, not behind a details proxy, must get no editor at all.
    addNode(other, QModelIndex(), QStringLiteral("x"), 1, QStringLiteral("v"), 1);
    EXPECT_EQ(delegate.createEditor(&viewport, QStyleOptionViewItem(), other.index(0, 1)), nullptr);
}

// A Bool setting shows checked or unchecked where the text means true or
// false to the program's readers ("true" from a value stored as a Boolean,
// or the check box's own "2"), and any other text as it is. Nothing is
// written back unless the box is clicked: "true" is not turned into "2",
// nor "yes" into "0".
TEST(SettingsDelegate, ABoolSettingShowsWhatItsTextMeansAndKeepsItUntilClicked)
{
    // Clicked is null where the editor is a line, since there is no box to click.
    const struct {
        QVariant stored;
        const char* editorClass;
        const char* shown;
        const char* clicked; // written after a click on the check box
    } cases[] = {
        {QStringLiteral("0"), "QCheckBox", "0", "2"},
        {QStringLiteral("1"), "QCheckBox", "1", "2"},
        {QStringLiteral("2"), "QCheckBox", "2", "0"},
        {QStringLiteral("true"), "QCheckBox", "2", "0"},
        {QStringLiteral("false"), "QCheckBox", "0", "2"},
        {QVariant(true), "QCheckBox", "2", "0"},
        {QVariant(false), "QCheckBox", "0", "2"},
        {QStringLiteral("yes"), "QExpandingLineEdit", "yes", nullptr},
        {QStringLiteral("True"), "QExpandingLineEdit", "True", nullptr},
        {QStringLiteral(" 2"), "QExpandingLineEdit", " 2", nullptr},
        {QStringLiteral(""), "QExpandingLineEdit", "", nullptr},
        {QVariant(), "QExpandingLineEdit", "", nullptr},
    };
    QWidget viewport;
    QzibSettingsDelegate delegate;
    for (const auto& c : cases) {
        // The trace names the variant's type too, so QVariant(true) and the text "true" are told
        // apart in failures.
        SCOPED_TRACE(
            QStringLiteral("%1 %2").arg(QLatin1String(c.stored.typeName()), c.stored.toString()).toStdString());
        QzibSettingsModel m;
        const QModelIndex folder = addNode(m, QModelIndex(), QStringLiteral("F"), 0);
        addNode(m, folder, QStringLiteral("b"), 1, c.stored, QzibSettingsNode::ValueType_Bool);
        // The key is taken from the model's node, so values can be read past the proxy.
        const QString key = m.nodeFromIndex(folder)->child(0)->key();
        QzibSettingsDetailsProxyModel details(m.nodeFromIndex(folder));
        const QModelIndex index = details.index(0, 1);
        std::unique_ptr<QWidget> editor(delegate.createEditor(&viewport, QStyleOptionViewItem(), index));
        ASSERT_NE(editor, nullptr);
        EXPECT_STREQ(editor->metaObject()->className(), c.editorClass);
        delegate.setEditorData(editor.get(), index);
        EXPECT_EQ(shown(editor.get()), QLatin1String(c.shown));

        // Committed unclicked: the check box writes nothing, the line its
        // text as it was.
        QSignalSpy written(&m, &QzibSettingsModel::newUnsavedData);
        delegate.setModelData(editor.get(), &details, index);
        // For a Boolean true the stored variant's text is "true", and for an invalid variant it is
        // empty, so both sides compare as text.
        EXPECT_EQ(m.value(key, true).toString(), c.stored.toString());
        auto* check = qobject_cast<QCheckBox*>(editor.get());
        if (check) {
            // The box's commit must not have touched the model even once.
            EXPECT_EQ(written.count(), 0);
            check->click();
            delegate.setModelData(editor.get(), &details, index);
            // After a click the edited value is the box's state number, while the saved value at
            // 223 is still the stored one: the click only adds a pending edit.
            EXPECT_EQ(m.value(key, true), QVariant(QLatin1String(c.clicked)));
            EXPECT_EQ(m.value(key, false), c.stored);
        }
    }

    // A node id dropped on a setting whose check box is open: the box shows
    // it as neither checked nor unchecked and, unclicked, keeps it.
    QzibSettingsModel m;
    const QModelIndex folder = addNode(m, QModelIndex(), QStringLiteral("F"), 0);
    addNode(m, folder, QStringLiteral("b"), 1, QStringLiteral("2"), QzibSettingsNode::ValueType_Bool);
    QzibSettingsDetailsProxyModel details(m.nodeFromIndex(folder));
    const QModelIndex index = details.index(0, 1);
    std::unique_ptr<QWidget> editor(delegate.createEditor(&viewport, QStyleOptionViewItem(), index));
    ASSERT_NE(qobject_cast<QCheckBox*>(editor.get()), nullptr);
    details.setData(index, QStringLiteral("ns=1;s=Number"));
    delegate.setEditorData(editor.get(), index);
    // "1" is the partially checked state.
    EXPECT_EQ(shown(editor.get()), QStringLiteral("1"));
    delegate.setModelData(editor.get(), &details, index);
    // The unclicked commit leaves the dropped text in the model as it was.
    EXPECT_EQ(index.data(Qt::EditRole), QVariant(QStringLiteral("ns=1;s=Number")));
}

// Stands in for the file and directory dialogs: it installs itself as the chooser for its
// lifetime, records each request as "file|start|filter" or "dir|start", and returns answer, where
// an empty answer acts as a cancel.
class Chooser : public QzibFileChooser {
public:
    Chooser() { setInstance(this); }
    // Unregisters, so no widget uses the chooser after it is destroyed.
    ~Chooser() override { setInstance(nullptr); }
    QString openFileName(QWidget*, const QString& start, const QString& filter) override
    {
        asked << "file|" + start + "|" + filter;
        return answer;
    }
    QString existingDirectory(QWidget*, const QString& start) override
    {
        asked << "dir|" + start;
        return answer;
    }
    QStringList asked;
    QString answer;
};

TEST(SettingsDelegate, ChosenPathsAreStoredRelativeToTheirBase)
{
    QTemporaryDir dir;
    // The project lies one level inside the temporary directory, so a file chosen in that
    // directory is stored as "../client.der".
    const QString project = dir.filePath(QStringLiteral("project"));
    ASSERT_TRUE(QDir().mkpath(project + "/sub"));
    Chooser chooser;
    // stored is what the file editor's line holds after the click; storedDirectory is what the
    // directory editor holds after choosing the chosen file's directory.
    const struct {
        const char* name;
        QString base;
        QString chosen;
        QString stored;
        QString storedDirectory;
    } cases[] = {
        {"in a subdirectory", project, project + "/sub/server.der", "sub/server.der", "sub"},
        {"in the parent", project, dir.path() + "/client.der", "../client.der", ".."},
        {"cancelled", project, QString(), "kept", "kept"},
        {"no project: current directory", QString(), QDir::current().filePath("a/b.der"), "a/b.der", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chooser.answer = c.chosen;
        chooser.asked.clear();
        QzibWidgetRelativeFile file(QStringLiteral("DER files (*.der)"), c.base);
        QSignalSpy finished(&file, &QzibWidgetRelativeFile::editingFinished);
        // The line starts as "kept", so the chooser opens at base + "/kept" and a cancel must
        // leave that text.
        file.lineEdit()->setText(QStringLiteral("kept"));
        file.button()->click();
        EXPECT_EQ(file.lineEdit()->text(), c.stored);
        // editingFinished fires only when a file was chosen; a cancel emits nothing.
        EXPECT_EQ(finished.isEmpty(), c.chosen.isEmpty());
        // An empty base falls back to the current directory, e.g. "<cwd>/kept" in the last case.
        const QString start = (c.base.isEmpty() ? QDir::currentPath() : c.base) + "/kept";
        EXPECT_EQ(chooser.asked, QStringList("file|" + start + "|DER files (*.der)"));

        QzibWidgetRelativePath path(c.base);
        path.lineEdit()->setText(QStringLiteral("kept"));
        // The directory editor is given the chosen file's directory: project/sub/server.der gives
        // project/sub, stored as "sub"; with no project, cwd/a/b.der gives "a".
        chooser.answer = c.chosen.isEmpty() ? QString() : QFileInfo(c.chosen).path();
        path.button()->click();
        EXPECT_EQ(path.lineEdit()->text(), c.storedDirectory);
    }
}

// A directory editor commits every keystroke; a file editor when editing
// finishes.
TEST(SettingsDelegate, PathEditorsCommitAsTheyAreMeantTo)
{
    QzibSettingsModel m;
    const QModelIndex folder = addNode(m, QModelIndex(), QStringLiteral("F"), 0);
    // Value types 8 and 10 give a directory and a file editor, as the first test shows, which the
    // static casts below rely on.
    addNode(m, folder, QStringLiteral("dir"), 1, QString(), 8);
    addNode(m, folder, QStringLiteral("file"), 1, QString(), 10);
    QzibSettingsDetailsProxyModel details(m.nodeFromIndex(folder));
    QzibSettingsDelegate delegate;
    QWidget viewport;
    // Each commitData carries the editor that asked to commit, checked by its first argument.
    QSignalSpy commits(&delegate, &QAbstractItemDelegate::commitData);
    std::unique_ptr<QWidget> dir(delegate.createEditor(&viewport, QStyleOptionViewItem(), details.index(0, 1)));
    std::unique_ptr<QWidget> file(delegate.createEditor(&viewport, QStyleOptionViewItem(), details.index(1, 1)));
    auto* dirLine = static_cast<QzibWidgetRelativePath*>(dir.get())->lineEdit();
    auto* fileLine = static_cast<QzibWidgetRelativeFile*>(file.get())->lineEdit();
    dirLine->insert(QStringLiteral("a"));
    dirLine->insert(QStringLiteral("b"));
    fileLine->insert(QStringLiteral("c"));
    fileLine->insert(QStringLiteral("d"));
    // Two keystrokes in each editor make exactly two commits, both from the directory editor; the
    // file editor's keystrokes commit nothing.
    ASSERT_EQ(commits.count(), 2);
    EXPECT_EQ(commits.at(1).at(0).value<QWidget*>(), dir.get());
    // Emitting the inner line's editingFinished by hand stands for leaving the field, which is
    // when the file editor commits.
    emit fileLine->editingFinished();
    ASSERT_EQ(commits.count(), 3);
    EXPECT_EQ(commits.at(2).at(0).value<QWidget*>(), file.get());
}

} // namespace
