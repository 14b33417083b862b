// The completer of the script editor: a popup over the two-level word list,
// with "." between a group and its members.
#pragma once

#include <QtWidgets/QCompleter>

class QzibCompleter : public QCompleter {
    Q_OBJECT
public:
    explicit QzibCompleter(QObject* parent = nullptr);

    // "StatusCode.Bad" gives "StatusCode" and "Bad"; empty parts are kept.
    QStringList splitPath(const QString& path) const override;
};
