// Edits a setting's description with a live preview, shown as the settings
// dialog's description label will show it (rich text when it looks like
// markup).
#pragma once

#include <QtWidgets/QDialog>

#include "ui_qzibsetdescriptiondialog.h"

class QzibSetDescriptionDialog : public QDialog, public Ui::SetDescriptionDialog {
    Q_OBJECT
public:
    QzibSetDescriptionDialog(const QString& title, const QString& text, QWidget* parent = nullptr);

    QString text() const;

private slots:
    void sltTextChanged();
};
