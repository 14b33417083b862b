// The document switcher: a title-less popup listing the open tabs, the most
// recently used first; releasing Ctrl makes the highlighted tab current.
#pragma once

#include <QtCore/QList>
#include <QtWidgets/QDialog>

class QListWidget;
class QTabWidget;

class QzibSwitchWidget : public QDialog {
    Q_OBJECT
public:
    // `direction` false: opened by Ctrl+Tab (the previous tab highlighted);
    // true: by Ctrl+Shift+Tab (the least recently used one).
    QzibSwitchWidget(bool direction, const QList<int>& order, QTabWidget* tabs);
    ~QzibSwitchWidget() override;

    QListWidget* list() const { return m_list; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void choose();

    bool m_direction;
    QTabWidget* m_tabs;
    QListWidget* m_list;
    QList<int> m_order;
};
