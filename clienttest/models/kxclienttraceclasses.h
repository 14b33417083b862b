// The wrapper classes that a stored client trace may name, and nothing
// else: the request and response classes of the forwarded services, as the
// generated message list has them, and the response header that stands for
// a call answered with a service fault. A name read from a file only selects
// one of these factories.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

class QObject;

// A new default wrapper of that class for a request (response false) or a
// response message; null for a class not accepted there.
QObject* kxCreateClientTraceObject(const QString& className, bool response);
// The accepted class names, sorted.
QStringList kxClientTraceClassNames(bool response);
