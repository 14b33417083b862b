// The project's result model as the project and the storage plug-in see it:
// the test engine's result tree, saved to and loaded from "results.xml" as
// nested <Result> elements (name, time stamp, message, status text, type;
// the function, file and line of a back-trace entry).
#pragma once

#include "qzibprojectenvironment.h"
#include "qzibresultmodel.h"
#include "qzibxmlstorablemodel.h"

class QzibStoredResultModel : public QzibResultModel, public QzibStoredModelInterface, public QzibXmlStorableModel {
    Q_OBJECT
    Q_INTERFACES(QzibXmlStorableModel)
public:
    explicit QzibStoredResultModel(QObject* parent = nullptr);

    QAbstractItemModel* itemModel() override { return this; }
    bool isModified() const override { return QzibResultModel::isModified(); }
    void setModified(bool modified) override { QzibResultModel::setModified(modified); }
    void clear() override { QzibResultModel::clear(); }

    QString storageKind() const override { return QStringLiteral("results"); }
    void writeStorage(QXmlStreamWriter& writer) const override;
    // Reads the whole tree first; a malformed element leaves the model as it
    // was. On success the tree replaces the model's at once.
    bool readStorage(QXmlStreamReader& reader) override;

private:
    void writeNode(QXmlStreamWriter& writer, const QModelIndex& index) const;
};
