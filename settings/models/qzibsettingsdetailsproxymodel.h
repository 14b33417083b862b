// The settings directly inside one folder as a two-column table (name,
// value). The value column shows the pending value where there is one and
// the committed one otherwise, always as text (a number or Bool setting whose
// text is no value of its type with "(not a number)" or "(not a Boolean)"
// after it, an empty one as "(empty, not a number)" or "(empty, not a
// Boolean)"); edits and dropped node ids go into the settings model's pending
// values. The list of settings is taken when the model is built: settings
// added later show in a new one.
//
// Threads: GUI thread only.
#pragma once

#include <QtCore/QAbstractTableModel>
#include <QtCore/QList>

class QzibSettingsNode;

class QzibSettingsDetailsProxyModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The MIME type of node ids dragged from the address-space browser.
    static const char* const kNodeInformationMimeType;

    explicit QzibSettingsDetailsProxyModel(QzibSettingsNode* folder, QObject* parent = nullptr);

    // Whether `text` is a value of `valueType`: for the number types a whole
    // number written in digits alone (a sign for Int) within the type's
    // range, as the runs read them; for Bool one of the forms `boolState`
    // knows; for every other type true. The value column shows a stored text
    // that is no value of its type with a note that says so, and its editor
    // shows the text as it is instead of a number or a check box.
    static bool isValueOfType(int valueType, const QString& text);
    // The check state (0 unchecked, 1 partly checked, 2 checked) that a Bool
    // setting's text stands for: the check box's own "0", "1" and "2", and
    // "false" and "true", the text of a value stored as a Boolean (as files
    // of earlier versions store them), which the program's readers take as
    // false and true. -1 for any other text.
    static int boolState(const QString& text);

    QzibSettingsNode* folder() const { return m_folder; }
    // The index's position among the folder's current settings; -1 without
    // a node or folder, or when the node is not one of them.
    int settingRow(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Edit role on column 1: a pending value; tool-tip role: the description.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    // Every node id of the drag data becomes the dropped-on cell's pending
    // value in turn; true for every valid target.
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QzibSettingsNode* nodeOf(const QModelIndex& index) const;

    QzibSettingsNode* m_folder;
    QList<QzibSettingsNode*> m_settings;
};
