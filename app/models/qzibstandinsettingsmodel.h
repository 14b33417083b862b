// Stand-in for the project settings until the settings editor arrives: a flat
// map from "/"-separated keys to values, kept in "settings.xml" by the XML
// storage plug-in as <Setting key="..." type="..." value="..."/> elements.
// It holds committed values only; nothing is pending.
#pragma once

#include <QtCore/QAbstractTableModel>
#include <QtCore/QMap>
#include <QtCore/QVariant>

#include "qzibprojectenvironment.h"
#include "qzibxmlstorablemodel.h"

class QzibStandInSettingsModel : public QAbstractTableModel,
                                 public QzibSettingsModelInterface,
                                 public QzibXmlStorableModel {
    Q_OBJECT
    Q_INTERFACES(QzibXmlStorableModel)
public:
    explicit QzibStandInSettingsModel(QObject* parent = nullptr);

    // Two columns, key and value, one row per setting in key order.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QAbstractItemModel* itemModel() override { return this; }
    bool isModified() const override { return m_modified; }
    void setModified(bool modified) override { m_modified = modified; }
    void clear() override;

    QVariant settingValue(const QString& key, bool pending) const override;
    QStringList findSettingKeys(const QVariant& value, bool pending) const override;
    // Sets a committed value and marks the model modified.
    void setValue(const QString& key, const QVariant& value);

    QString storageKind() const override { return QStringLiteral("settings"); }
    void writeStorage(QXmlStreamWriter& writer) const override;
    bool readStorage(QXmlStreamReader& reader) override;

private:
    QMap<QString, QVariant> m_values;
    bool m_modified = false;
};
