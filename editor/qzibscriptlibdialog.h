// Asks for the name and description of a new or renamed library folder,
// library script or test-case script, shows where it will be stored and
// refuses names that the record lists as taken. The caller creates the
// directory or file afterwards.
#pragma once

#include <QtWidgets/QDialog>

#include "qzibprojectenvironment.h"

class QDialogButtonBox;
class QLineEdit;
class QTextEdit;

class QzibScriptLibDialog : public QDialog {
    Q_OBJECT
public:
    // `info` must outlive the dialog.
    QzibScriptLibDialog(QzibScriptLibInfo* info, QWidget* parent = nullptr);
    ~QzibScriptLibDialog() override;

    // A name that can only be one directory or file below the project's
    // folders: not empty, no separator or control character, not "." or "..".
    static bool isSinglePathComponent(const QString& name);

    QLineEdit* nameEdit() const { return m_name; }
    QTextEdit* descriptionEdit() const { return m_description; }
    QLineEdit* locationEdit() const { return m_location; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }

private slots:
    void sltNameEdited(const QString& text);
    void sltAccepted();

private:
    void showLocation(const QString& path);

    QzibScriptLibInfo* m_info;
    QLineEdit* m_name;
    QTextEdit* m_description;
    QLineEdit* m_location;
    QDialogButtonBox* m_buttons;
};
