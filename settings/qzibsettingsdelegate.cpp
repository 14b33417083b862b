/*
 * Chooses and drives the value column's editors from a table indexed by the setting's value type.
 * rowOf maps an index to its row, createEditor builds the widget that row names, setEditorData
 * loads the stored text into it, and setModelData writes the widget's value back through the
 * model's setData. Spin boxes and check boxes fall back to a plain text editor when the stored
 * text is no value they hold, and the later steps check the widget's class to notice that
 * fallback. Choice lists store either the shown text or the item's position, and path editors
 * commit through sltEditingFinished as soon as they finish.
 */
#include "qzibsettingsdelegate.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>

#include "qzibapplicationinterface.h"
#include "qzibplproject.h"
#include "qzibsettingsdetailsproxymodel.h"
#include "qzibsettingsnode.h"
#include "qzibwidgetrelativefile.h"
#include "qzibwidgetrelativepath.h"

namespace {

// The editor kinds a value type can ask for; Base names the directory a path editor resolves
// against.
enum class Editor { Standard, Spin, Check, Fonts, Texts, Numbers, Directory, File };
enum class Base { None, Application, Project };

// Choice lists end with a null entry, where the loop in createEditor stops; a Texts list stores
// the translated item text, a Numbers list the item's position.
const char* const kTraceLevels[] = {
    QT_TRANSLATE_NOOP("QzibSettingsDelegate", "All"),   QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Paranoid"),
    QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Data"),  QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Function"),
    QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Info"),  QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Warning"),
    QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Error"), nullptr};
const char* const kSecurityModes[] = {QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Invalid"),
                                      QT_TRANSLATE_NOOP("QzibSettingsDelegate", "None"),
                                      QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Sign"),
                                      QT_TRANSLATE_NOOP("QzibSettingsDelegate", "SignAndEncrypt"), nullptr};
// Win32_PKI stays a choice although nothing here implements it.
const char* const kPkiTypes[] = {
    QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Invalid_PKI"), QT_TRANSLATE_NOOP("QzibSettingsDelegate", "NO_PKI"),
    QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Override"),    QT_TRANSLATE_NOOP("QzibSettingsDelegate", "OpenSSL_PKI"),
    QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Win32_PKI"),   nullptr};
const char* const kSecurityPolicies[] = {QT_TRANSLATE_NOOP("QzibSettingsDelegate", "None"),
                                         QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Basic128"),
                                         QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Basic128Rsa15"),
                                         QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Basic192"),
                                         QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Basic192Rsa15"),
                                         QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Basic256"),
                                         QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Basic256Rsa15"),
                                         QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Basic256Sha256"),
                                         nullptr};

// One row per value type, in the order of the value types.
struct ValueTypeRow {
    Editor editor;
    int minimum;              // spin boxes
    const char* specialText;  // spin boxes: shown for the minimum
    const char* const* items; // choice lists; the numbers are their positions
    Base base;                // directory and file editors
    const char* filter;       // file editors
};

// Row i serves value type i, so a new value type needs its row here at its number; the
// static_assert below checks the count.
const ValueTypeRow kValueTypes[] = {
    /* 0 Default */ {Editor::Standard, 0, nullptr, nullptr, Base::None, nullptr},
    /* 1 Int */ {Editor::Spin, -2147483647, nullptr, nullptr, Base::None, nullptr},
    /* 2 UInt */ {Editor::Spin, 0, nullptr, nullptr, Base::None, nullptr},
    /* 3 UInt_ZeroInfinite */
    {Editor::Spin, 0, QT_TRANSLATE_NOOP("QzibSettingsDelegate", "Infinite"), nullptr, Base::None, nullptr},
    /* 4 Bool */ {Editor::Check, 0, nullptr, nullptr, Base::None, nullptr},
    /* 5 NodeId */ {Editor::Standard, 0, nullptr, nullptr, Base::None, nullptr},
    /* 6 Font */ {Editor::Fonts, 0, nullptr, nullptr, Base::None, nullptr},
    /* 7 TraceLevel */ {Editor::Texts, 0, nullptr, kTraceLevels, Base::None, nullptr},
    /* 8 RelativeAppPath */ {Editor::Directory, 0, nullptr, nullptr, Base::Application, nullptr},
    /* 9 RelativeProjectPath */ {Editor::Directory, 0, nullptr, nullptr, Base::Project, nullptr},
    /* 10 RelativeAppFileDER */ {Editor::File, 0, nullptr, nullptr, Base::Application, "DER files (*.der)"},
    /* 11 RelativeAppFileCRL */ {Editor::File, 0, nullptr, nullptr, Base::Application, "CRL files (*.crl)"},
    /* 12 RelativeAppFilePEM */ {Editor::File, 0, nullptr, nullptr, Base::Application, "PEM files (*.pem)"},
    /* 13 RelativeProjectFileDER */ {Editor::File, 0, nullptr, nullptr, Base::Project, "DER files (*.der)"},
    /* 14 RelativeProjectFileCRL */ {Editor::File, 0, nullptr, nullptr, Base::Project, "CRL files (*.crl)"},
    /* 15 RelativeProjectFilePEM */ {Editor::File, 0, nullptr, nullptr, Base::Project, "PEM files (*.pem)"},
    /* 16 MessageSecurityMode */ {Editor::Numbers, 0, nullptr, kSecurityModes, Base::None, nullptr},
    /* 17 PkiType */ {Editor::Numbers, 0, nullptr, kPkiTypes, Base::None, nullptr},
    /* 18 SecurityPolicy */ {Editor::Numbers, 0, nullptr, kSecurityPolicies, Base::None, nullptr},
};
constexpr int kValueTypeCount = int(sizeof kValueTypes / sizeof kValueTypes[0]);
static_assert(kValueTypeCount == QzibSettingsNode::ValueType_SecurityPolicy + 1, "one row per value type");

// The row of the index's value type; null unless the index is a setting of
// a details model. Unknown value types are edited like the default one.
const ValueTypeRow* rowOf(const QModelIndex& index)
{
    // The value type is read from Qt::UserRole of a details model index that has a node; any other
    // index gives null, and createEditor then makes no editor.
    if (!qobject_cast<const QzibSettingsDetailsProxyModel*>(index.model()) || !index.internalPointer())
        return nullptr;
    const int type = index.data(Qt::UserRole).toInt();
    // Example: a stored type of 42 or -1 falls outside the 19 rows and uses row 0, the standard
    // text editor.
    return &kValueTypes[type >= 0 && type < kValueTypeCount ? type : 0];
}

// Whether the index's stored text is a value that the editor of its row
// holds: a number in its spin box's range, a Bool form for a check box.
bool editorHolds(const QModelIndex& index, const ValueTypeRow& row)
{
    const QString text = index.data(Qt::EditRole).toString();
    const int type = index.data(Qt::UserRole).toInt();
    // The details model's own type check comes first; a spin box then also needs the number at or
    // above the row's minimum, since the box's range starts there.
    if (!QzibSettingsDetailsProxyModel::isValueOfType(type, text))
        return false;
    if (row.editor != Editor::Spin)
        return true;
    bool ok = false;
    const int number = text.toInt(&ok);
    // Example: a text read as -5 on a UInt row (minimum 0) gives false, so the cell gets a text
    // editor and not a spin box that would clamp it to 0.
    return ok && number >= row.minimum;
}

// The state a check box shows for a Bool setting's text. A text that is no
// Bool (a node id dropped on the open box) shows partly checked, a state no
// click gives back, so that the box writes nothing unless it is clicked.
Qt::CheckState checkStateOf(const QString& text)
{
    const int state = QzibSettingsDetailsProxyModel::boolState(text);
    return state >= 0 ? Qt::CheckState(state) : Qt::PartiallyChecked;
}

QString baseDirectory(Base base)
{
    // Application paths are relative to the process's current directory, project paths to the
    // project directory; the base is empty when there is no main window or no open project.
    if (base == Base::Application)
        return QDir::currentPath();
    QzibApplicationInterface* app = g_pMainWindow;
    QzibPLProject* project = app ? app->project() : nullptr;
    return project ? project->projectDir().path() : QString();
}

} // namespace

QzibSettingsDelegate::QzibSettingsDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* QzibSettingsDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    const ValueTypeRow* row = rowOf(index);
    if (!row)
        return nullptr;
    // A stored text that is no value the spin box or check box holds ("10
    // 000", a value past the box's range, "yes") is edited as the text it
    // is: the box would show it as its minimum or unchecked, and keep that.
    if ((row->editor == Editor::Spin || row->editor == Editor::Check) && !editorHolds(index, *row))
        return QStyledItemDelegate::createEditor(parent, option, index);
    switch (row->editor) {
    case Editor::Standard: return QStyledItemDelegate::createEditor(parent, option, index);
    case Editor::Spin: {
        auto* spin = new QSpinBox(parent);
        spin->setAutoFillBackground(true);
        // The upper end is the int maximum for every spin row; the lower end comes from the row,
        // so Int stops at -2147483647 and the unsigned types at 0.
        spin->setRange(row->minimum, 2147483647);
        // The special text replaces the minimum's number: for UInt_ZeroInfinite a stored 0 shows
        // as "Infinite" and writes back as 0.
        if (row->specialText)
            spin->setSpecialValueText(tr(row->specialText));
        return spin;
    }
    case Editor::Check: {
        auto* check = new QCheckBox(parent);
        // The Base role with auto fill gives the check box the view's base colour, so the cell's
        // text beneath does not show through.
        check->setBackgroundRole(QPalette::Base);
        check->setAutoFillBackground(true);
        return check;
    }
    case Editor::Fonts:
    case Editor::Texts:
    case Editor::Numbers: {
        auto* combo = new QComboBox(parent);
        combo->setAutoFillBackground(true);
        if (row->editor == Editor::Fonts) {
            // The font list holds the available font families and stores the chosen family name as
            // text.
            combo->addItems(QFontDatabase().families());
        } else {
            for (int i = 0; row->items[i]; ++i) {
                // Numbers items carry their position as item data, which setEditorData looks up
                // and setModelData writes; Texts items carry only their translated text.
                if (row->editor == Editor::Numbers)
                    combo->addItem(QIcon(), tr(row->items[i]), i);
                else
                    combo->addItem(QIcon(), tr(row->items[i]));
            }
        }
        return combo;
    }
    case Editor::Directory: {
        // The path widgets commit through sltEditingFinished and don't wait for the view to close
        // them, so a chosen path reaches the model at once.
        auto* widget = new QzibWidgetRelativePath(baseDirectory(row->base), parent);
        connect(widget, &QzibWidgetRelativePath::editingFinished, this, &QzibSettingsDelegate::sltEditingFinished);
        return widget;
    }
    case Editor::File: {
        auto* widget = new QzibWidgetRelativeFile(QString::fromLatin1(row->filter), baseDirectory(row->base), parent);
        connect(widget, &QzibWidgetRelativeFile::editingFinished, this, &QzibSettingsDelegate::sltEditingFinished);
        return widget;
    }
    }
    return nullptr;
}

void QzibSettingsDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const ValueTypeRow* row = rowOf(index);
    if (!row)
        return;
    // The text is read once and also parsed as a number for spin boxes and Numbers lists; ok stays
    // false for text that is no int.
    const QString text = index.data(Qt::EditRole).toString();
    bool ok = false;
    const int number = text.toInt(&ok);
    switch (row->editor) {
    case Editor::Standard: QStyledItemDelegate::setEditorData(editor, index); break;
    case Editor::Spin:
        // The cast fails when createEditor fell back to a text editor; the base class then loads
        // the text into that editor.
        if (auto* spin = qobject_cast<QSpinBox*>(editor))
            spin->setValue(number);
        else
            QStyledItemDelegate::setEditorData(editor, index);
        break;
    case Editor::Check:
        if (auto* check = qobject_cast<QCheckBox*>(editor))
            check->setCheckState(checkStateOf(text));
        else
            QStyledItemDelegate::setEditorData(editor, index);
        break;
    case Editor::Fonts:
    case Editor::Texts: {
        // Matching is exact and case sensitive; a text not in the list leaves the selection as the
        // box already has it.
        auto* combo = static_cast<QComboBox*>(editor);
        const int i = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (i >= 0)
            combo->setCurrentIndex(i);
        break;
    }
    case Editor::Numbers: {
        auto* combo = static_cast<QComboBox*>(editor);
        // Example: a stored "2" on the security mode list selects "Sign", the item at position 2;
        // text that is no number looks up position 0.
        const int i = combo->findData(ok ? number : 0);
        if (i >= 0)
            combo->setCurrentIndex(i);
        break;
    }
    case Editor::Directory: static_cast<QzibWidgetRelativePath*>(editor)->lineEdit()->setText(text); break;
    case Editor::File: static_cast<QzibWidgetRelativeFile*>(editor)->lineEdit()->setText(text); break;
    }
}

void QzibSettingsDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    const ValueTypeRow* row = rowOf(index);
    if (!row)
        return;
    QVariant value;
    switch (row->editor) {
    case Editor::Standard: QStyledItemDelegate::setModelData(editor, model, index); return;
    case Editor::Spin: {
        auto* spin = qobject_cast<QSpinBox*>(editor);
        if (!spin) {
            QStyledItemDelegate::setModelData(editor, model, index);
            return;
        }
        // interpretText takes in digits that were typed but not yet confirmed, so value() holds
        // what the user sees.
        spin->interpretText();
        value = spin->value();
        break;
    }
    case Editor::Check: {
        auto* check = qobject_cast<QCheckBox*>(editor);
        if (!check) {
            QStyledItemDelegate::setModelData(editor, model, index);
            return;
        }
        // An unclicked box keeps the stored text: "true" stays "true", and
        // a setting stored as a Boolean stays one.
        if (check->checkState() == checkStateOf(index.data(Qt::EditRole).toString()))
            return;
        // The stored value becomes the Qt::CheckState number: 0 for unchecked, 2 for checked.
        value = int(check->checkState());
        break;
    }
    case Editor::Fonts:
    case Editor::Texts: value = static_cast<QComboBox*>(editor)->currentText(); break;
    // A Numbers list writes the item's position, not its text, so the stored value stays the same
    // in every translation.
    case Editor::Numbers: value = static_cast<QComboBox*>(editor)->currentData().toInt(); break;
    case Editor::Directory: value = static_cast<QzibWidgetRelativePath*>(editor)->lineEdit()->text(); break;
    case Editor::File: value = static_cast<QzibWidgetRelativeFile*>(editor)->lineEdit()->text(); break;
    }
    // Every editor but the standard one ends here, writing through the model's setData in the edit
    // role.
    model->setData(index, value, Qt::EditRole);
}

void QzibSettingsDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex&) const
{
    // Each editor covers exactly the cell's rectangle, so the auto-filled backgrounds set above
    // hide the cell's text beneath.
    editor->setGeometry(option.rect);
}

void QzibSettingsDelegate::sltEditingFinished()
{
    // sender() is null when the slot is called directly, and then nothing is committed; otherwise
    // the view passes the finished path widget on to setModelData.
    if (auto* widget = qobject_cast<QWidget*>(sender()))
        emit commitData(widget);
}
