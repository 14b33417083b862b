// A directory setting's editor: a line edit and a "..." button that picks a
// directory and stores it relative to a base directory. Every change of the
// text is reported as editingFinished(), so it is committed at once.
#pragma once

#include <QtWidgets/QWidget>

class QLineEdit;
class QToolButton;

class QzibWidgetRelativePath : public QWidget {
    Q_OBJECT
public:
    // An empty base stands for the process's current directory.
    explicit QzibWidgetRelativePath(const QString& baseDirectory, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_lineEdit; }
    QToolButton* button() const { return m_button; }
    QString baseDirectory() const { return m_baseDirectory; }

signals:
    void editingFinished();

public slots:
    void sltGetExistingDirectory();

private:
    QLineEdit* m_lineEdit;
    QToolButton* m_button;
    QString m_baseDirectory;
};
