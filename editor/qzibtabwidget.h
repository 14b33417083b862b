// The editor tabs in the middle of the main window. They remember the order
// in which they were last made current: Ctrl+Tab and Ctrl+Shift+Tab open a
// switcher over that order, and a middle click on a tab asks to close it.
#pragma once

#include <QtCore/QList>
#include <QtWidgets/QTabWidget>

class QzibTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit QzibTabWidget(QWidget* parent = nullptr);
    ~QzibTabWidget() override;

    // Tab indexes, the most recently current last.
    QList<int> tabOrder() const { return m_tabOrder; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void tabInserted(int index) override;
    void tabRemoved(int index) override;

private slots:
    void sltCurrentChanged(int index);
    void sltTabMoved(int from, int to);

private:
    void runSwitcher(bool direction);

    QList<int> m_tabOrder;
};
