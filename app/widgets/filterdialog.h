// The client trace's filter: which request types the trace shows. Modeless;
// the main window connects its signal to the open project's trace model.
#pragma once

#include <QtCore/QSet>
#include <QtWidgets/QDialog>

class FilterDialog : public QDialog {
    Q_OBJECT
public:
    explicit FilterDialog(QWidget* parent = nullptr);

signals:
    void sigFilterChanged(const QSet<int>& requestTypeIds);
};
