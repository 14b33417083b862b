// What the XML storage plug-in needs of a model it saves and loads: the
// model writes its content as XML elements and reads them back. The
// settings, library and result models implement it; the plug-in reaches it
// with qobject_cast on the model it is given.
#pragma once

#include <QtCore/QString>
#include <QtCore/QtPlugin>

class QXmlStreamReader;
class QXmlStreamWriter;

class QzibXmlStorableModel {
public:
    virtual ~QzibXmlStorableModel() {}
    // Names the content ("settings", "library", "results"); a file written
    // for one kind is refused by a model of another.
    virtual QString storageKind() const = 0;
    // Writes the content as child elements of the current element.
    virtual void writeStorage(QXmlStreamWriter& writer) const = 0;
    // Reads the child elements of the current element (the reader stands on
    // its start) and replaces the content; false leaves the model as it was.
    virtual bool readStorage(QXmlStreamReader& reader) = 0;
};

#define QzibXmlStorableModel_iid "org.kestrix.Probolex.XmlStorableModel/1.0"
Q_DECLARE_INTERFACE(QzibXmlStorableModel, QzibXmlStorableModel_iid)
