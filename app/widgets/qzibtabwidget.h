// The editor tabs in the middle of the main window.
#pragma once

#include <QtWidgets/QTabWidget>

class QzibTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit QzibTabWidget(QWidget* parent = nullptr);
};
