// What the project needs of the rest of the program, each through a small
// interface: the models that other parts of the program own (settings,
// script library, client trace), the storage plug-ins, and one
// prompter for every message box and dialog. The main window provides the
// real ones; tests provide doubles.
#pragma once

#include <QtCore/QAbstractItemModel>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "qzibprojectinterface.h"

class QDataStream;
class QzibPLProject;
class QzibResultModel;
class QzibStorageEngineInterface;

// A model that the project loads, saves and empties as a whole.
class QzibStoredModelInterface {
public:
    virtual ~QzibStoredModelInterface() {}
    virtual QAbstractItemModel* itemModel() = 0;
    virtual bool isModified() const = 0;
    virtual void setModified(bool modified) = 0;
    // Empties the model (settings: a new empty root and no values; results:
    // a new empty root, which marks the model modified).
    virtual void clear() = 0;
};

// The project settings: stored as a whole, read by the runs.
class QzibSettingsModelInterface : public QzibStoredModelInterface, public QzibSettingsInterface {};

// The recorded client calls; they travel in "trace.dat".
class QzibClientTraceModelInterface : public QzibStoredModelInterface {
public:
    // Reads the records of "trace.dat"; false adds none of them. The
    // project opens the stream at the trace's version (kxPrepareDataStream).
    virtual bool load(QDataStream& stream, int version) = 0;
    // False when the stream could not be written. A record whose request
    // or response cannot be stored is saved without that object.
    virtual bool save(QDataStream& stream) = 0;
    // The messages the last save stored without their objects, one text
    // each naming the row, its service and time, and the message.
    virtual QStringList unsavedObjects() const = 0;
};

// A node of the script library: a folder (type 0) or a script (type 1).
class QzibLibNodeInterface {
public:
    virtual ~QzibLibNodeInterface() {}
    virtual QString name() const = 0;
    virtual void setName(const QString& name) = 0;
    virtual QString description() const = 0;
    virtual void setDescription(const QString& description) = 0;
    virtual int type() const = 0;
    virtual QzibLibNodeInterface* parentNode() const = 0;
    virtual int childCount() const = 0;
    virtual QzibLibNodeInterface* child(int i) const = 0;
    // The folder that holds the node, from the library's top: each name
    // preceded by "/" ("" for the top); a folder's own path for a folder.
    virtual QString folderPath() const = 0;
};

class QzibLibModelInterface : public QzibStoredModelInterface {
public:
    // The node under the index; null for an invalid index.
    virtual QzibLibNodeInterface* nodeFromIndex(const QModelIndex& index) const = 0;
    // The invisible top node that holds the top-level folders and scripts.
    virtual QzibLibNodeInterface* rootNode() const = 0;
    virtual void addFolder(const QModelIndex& parent, const QString& name, const QString& description) = 0;
    virtual void addScript(const QModelIndex& parent, const QString& name, const QString& description) = 0;
    virtual bool removeNode(const QModelIndex& index) = 0;
};

// The record of the library dialog that asks for the name and description
// of a new or renamed library folder, library script or test-case script.
struct QzibScriptLibInfo {
    // In: the proposed name; out: the accepted name (no blanks; a script's
    // ends in ".js").
    QString name;
    // In: the initial description; out: the description typed.
    QString description;
    // The absolute directory that will hold the entry.
    QString location;
    // Names the new name must not take, compared without regard to case.
    QStringList existingNames;
    bool isFolder = false;
};

// Every message box and dialog of the project's commands.
class QzibPrompter {
public:
    enum Button { Ok, Yes, No, Cancel };
    virtual ~QzibPrompter() {}
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void information(const QString& title, const QString& text) = 0;
    // A question with Yes and Cancel, or with Yes, No and Cancel.
    virtual Button question(const QString& title, const QString& text, bool withNo) = 0;
    // Empty when the user chose nothing.
    virtual QString saveFileName(const QString& caption, const QString& filter) = 0;
    virtual QString openFileName(const QString& caption, const QString& filter) = 0;
    // The library dialog; true when accepted, the record then holds the
    // chosen name and description.
    virtual bool scriptLibDialog(QzibScriptLibInfo& record) = 0;
    // A one-line text input with normal echo, starting with `text`; true when
    // accepted, `text` then holds the answer as typed.
    virtual bool textInput(const QString& title, const QString& label, QString& text) = 0;
};

class QzibProjectEnvironment {
public:
    virtual ~QzibProjectEnvironment() {}
    // The storage plug-in of that name, or null.
    virtual QzibStorageEngineInterface* storagePlugin(const QString& name) = 0;
    virtual QzibPrompter* prompter() = 0;
    // The project owns what these return and deletes it.
    virtual QzibSettingsModelInterface* createSettingsModel(QObject* parent) = 0;
    virtual QzibLibModelInterface* createLibModel(QObject* parent) = 0;
    virtual QzibClientTraceModelInterface* createClientTraceModel(int capacity, QObject* parent) = 0;
    // The result tree of the runs; the program's is one the storage
    // plug-in can write to "results.xml".
    virtual QzibResultModel* createResultModel(QObject* parent) = 0;
    // Shows the project settings dialog modally over the project's settings
    // model, without parent widget.
    virtual void showSettingsDialog(QzibPLProject* project) = 0;
};
