// The item model of the script library: folders and scripts with names and
// descriptions (two columns). The project fills it from "libmodel.xml"
// through the XML storage plug-in, which reads and writes it through the
// item-model operations (rows, roles 0, 32 and 33, column 1), and changes it
// through its library actions. The model never touches files.
#pragma once

#include <QtCore/QAbstractItemModel>

#include "qziblibnode.h"
#include "qzibprojectenvironment.h"
#include "qzibxmlstorablemodel.h"

class QzibLibModel : public QAbstractItemModel, public QzibLibModelInterface, public QzibXmlStorableModel {
    Q_OBJECT
    Q_INTERFACES(QzibXmlStorableModel)
public:
    // The roles that carry an entry's type and flags.
    enum Role { TypeRole = 32, FlagsRole = 33 };

    explicit QzibLibModel(QObject* parent = nullptr);
    ~QzibLibModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    QMap<int, QVariant> itemData(const QModelIndex& index) const override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool insertColumns(int column, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeColumns(int column, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void addFolder(const QModelIndex& parent, const QString& name, const QString& description) override;
    void addScript(const QModelIndex& parent, const QString& name, const QString& description) override;
    // Appends `node` (taken over) below the index's node, the root for an
    // invalid index.
    void appendNode(const QModelIndex& parent, QzibLibNode* node);
    bool removeNode(const QModelIndex& index) override;
    // The node at a path relative to the library folder ("A/b.js"), or null.
    QzibLibNode* findNodeByPath(const QString& path) const;

    QAbstractItemModel* itemModel() override { return this; }
    bool isModified() const override { return m_modified; }
    void setModified(bool modified) override { m_modified = modified; }
    // The project keeps the library when it is emptied.
    void clear() override {}
    QzibLibNodeInterface* nodeFromIndex(const QModelIndex& index) const override { return node(index); }
    QzibLibNode* rootNode() const override { return m_root; }

    QzibLibNode* node(const QModelIndex& index) const;
    QModelIndex indexOf(const QzibLibNode* node, int column = 0) const;

    QString storageKind() const override { return QStringLiteral("library"); }
    void writeStorage(QXmlStreamWriter& writer) const override;
    bool readStorage(QXmlStreamReader& reader) override;

private:
    QzibLibNode* m_root;
    bool m_modified = false;
};
