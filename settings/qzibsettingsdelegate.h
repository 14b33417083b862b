// The editors of the settings details table's value column, one kind per
// value type of the setting (a table in the source file): spin boxes, a
// check box, choice lists, and the directory and file widgets. Every editor
// writes its value as text into the pending values through the details
// model.
//
// Threads: GUI thread only.
#pragma once

#include <QtWidgets/QStyledItemDelegate>

class QzibSettingsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit QzibSettingsDelegate(QObject* parent = nullptr);

    // Null unless the index belongs to a settings details model and carries
    // a setting.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

public slots:
    // A path editor finished: its text goes to the model at once.
    void sltEditingFinished();
};
