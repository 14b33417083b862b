// The client trace's filter: one check box per traced service, grouped by
// service set, each group checkable as a whole. Every click emits the set of
// service ids now chosen, which the open project's trace takes as its filter.
// Modeless; "Close" only hides it, so the choice outlives projects.
#pragma once

#include <QtCore/QSet>
#include <QtWidgets/QDialog>

class FilterDialog : public QDialog {
    Q_OBJECT
public:
    explicit FilterDialog(QWidget* parent = nullptr);

    // All ids with a check box: the filter of every new trace.
    static QSet<int> defaultFilter();

signals:
    void sigFilterChanged(const QSet<int>& filter);

private slots:
    void sltClose();
    void sltSelectAll();
    void sltDeselectAll();
    void sltCheckStateChanged();

private:
    void setAll(bool checked);
};
