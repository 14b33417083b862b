// The trace settings: the trace log's minimum level and its maximum number
// of entries. The main window preselects the log model's values and writes
// the chosen ones back only when the dialog is accepted.
#pragma once

#include <QtWidgets/QDialog>

class QComboBox;
class QSpinBox;

class QzibTraceSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit QzibTraceSettingsDialog(QWidget* parent = nullptr);

    // Selects the item of that level; none when no item has it.
    void setLevel(int level);
    int level() const;
    void setMaxEntries(int maxEntries);
    int maxEntries() const;

    QComboBox* levelBox() const { return m_level; }
    QSpinBox* maxEntriesBox() const { return m_max; }

private:
    QComboBox* m_level;
    QSpinBox* m_max;
};
