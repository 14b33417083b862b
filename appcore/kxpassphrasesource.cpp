/*
 * Holds the installed source in an atomic pointer (release store, acquire load) and zeroes a
 * phrase's bytes before clearing it.
 */
#include "kxpassphrasesource.h"

#include <QtCore/QAtomicPointer>

namespace {
QAtomicPointer<KxPassPhraseSource> g_source;
} // namespace

void KxPassPhrase_setSource(KxPassPhraseSource* source)
{
    g_source.storeRelease(source);
}

KxPassPhraseSource* KxPassPhrase_source()
{
    return g_source.loadAcquire();
}

void KxPassPhrase_wipe(QByteArray* phrase)
{
    if (!phrase || phrase->isEmpty())
        return;
    // The stores are volatile, so they are not dropped as dead writes.
    volatile char* p = phrase->data();
    for (int i = 0; i < phrase->size(); ++i)
        p[i] = 0;
    phrase->clear();
}
