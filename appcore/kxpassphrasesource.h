// Where the pass phrase of an encrypted private-key file comes from. The
// program never asks on a console: a source is installed by whoever can ask
// the user or read a protected setting (the main window), and without one an
// encrypted key simply does not load.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

class KxPassPhraseSource {
public:
    virtual ~KxPassPhraseSource() {}
    // The pass phrase for the encrypted key file `file` (an absolute path) in
    // *phrase; false when there is none. May be called on any thread; must
    // not block on a terminal.
    virtual bool passPhrase(const QString& file, QByteArray* phrase) = 0;
};

// The installed source, or null. The caller keeps ownership and removes its
// source (null) before deleting it.
void KxPassPhrase_setSource(KxPassPhraseSource* source);
KxPassPhraseSource* KxPassPhrase_source();

// Overwrites a pass phrase's bytes before it is dropped.
void KxPassPhrase_wipe(QByteArray* phrase);
