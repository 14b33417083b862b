// The script library model, a stand-in until the library browser arrives:
// a tree of folders and scripts with names and descriptions (two columns),
// kept in "libmodel.xml" by the XML storage plug-in as nested <Folder> and
// <Script> elements.
#pragma once

#include <QtCore/QAbstractItemModel>

#include "qzibprojectenvironment.h"
#include "qziblibnode.h"
#include "qzibxmlstorablemodel.h"

class QzibLibModel : public QAbstractItemModel, public QzibLibModelInterface, public QzibXmlStorableModel {
    Q_OBJECT
    Q_INTERFACES(QzibXmlStorableModel)
public:
    explicit QzibLibModel(QObject* parent = nullptr);
    ~QzibLibModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QAbstractItemModel* itemModel() override { return this; }
    bool isModified() const override { return m_modified; }
    void setModified(bool modified) override { m_modified = modified; }
    // The project keeps the library when it is emptied.
    void clear() override {}
    QzibLibNodeInterface* nodeFromIndex(const QModelIndex& index) const override { return node(index); }
    QzibLibNodeInterface* rootNode() const override { return m_root; }
    void addFolder(const QModelIndex& parent, const QString& name, const QString& description) override;
    void addScript(const QModelIndex& parent, const QString& name, const QString& description) override;
    bool removeNode(const QModelIndex& index) override;

    QzibLibNode* node(const QModelIndex& index) const;
    QModelIndex indexOf(const QzibLibNode* node, int column = 0) const;
    // The node at `path` ("/"-separated names from the library's top), or null.
    QzibLibNode* findNodeByPath(const QString& path) const;

    QString storageKind() const override { return QStringLiteral("library"); }
    void writeStorage(QXmlStreamWriter& writer) const override;
    bool readStorage(QXmlStreamReader& reader) override;

private:
    void add(const QModelIndex& parent, const QString& name, const QString& description, int type, int flags);
    static void writeNode(QXmlStreamWriter& writer, const QzibLibNode* node);
    static bool readChildren(QXmlStreamReader& reader, QzibLibNode* parent, int depth);

    QzibLibNode* m_root;
    bool m_modified = false;
};
