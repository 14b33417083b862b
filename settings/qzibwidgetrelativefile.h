// A file setting's editor: a line edit and a "..." button that picks a file
// matching the filter and stores it relative to a base directory. The text
// is committed when editing finishes (Return or the focus leaving).
#pragma once

#include <QtWidgets/QWidget>

class QLineEdit;
class QToolButton;

class QzibWidgetRelativeFile : public QWidget {
    Q_OBJECT
public:
    // An empty base stands for the process's current directory.
    QzibWidgetRelativeFile(const QString& fileFilter, const QString& baseDirectory, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_lineEdit; }
    QToolButton* button() const { return m_button; }
    QString baseDirectory() const { return m_baseDirectory; }
    QString fileFilter() const { return m_fileFilter; }

signals:
    void editingFinished();

public slots:
    void sltGetFile();

private:
    QLineEdit* m_lineEdit;
    QToolButton* m_button;
    QString m_baseDirectory;
    QString m_fileFilter;
};
