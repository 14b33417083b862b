// The objects of a script engine as a tree of names: the Objects view shows
// the global object's members, the Objects Properties view the members of
// the object selected there. The model copies the tree when it is built, so
// it stays usable after the engine is gone.
#pragma once

#include <QtGui/QStandardItemModel>
#include <QtScript/QScriptValue>

class QzibObjectsModel : public QStandardItemModel {
    Q_OBJECT
public:
    // An invalid root gives an empty model.
    explicit QzibObjectsModel(const QScriptValue& root, QObject* parent = nullptr);

    // How deep below the root the copy goes (the global object's members and
    // theirs), so that prototype chains and cycles end.
    static constexpr int kCopyDepth = 2;

    // Replaces the tree with a copy of `root`'s (empty for an invalid root).
    void setRoot(const QScriptValue& root);

public slots:
    // Shows the members of the object at `index` of another objects model.
    void sltSetRoot(const QModelIndex& index);

private:
    void copyMembers(const QScriptValue& object, QStandardItem* parent, int depth);
};
