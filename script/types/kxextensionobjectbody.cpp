/*
 * Keeps the one table of ExtensionObject body types, built from the generated list with no
 * operations, and looks entries up by index or by DataType id; install writes an entry's
 * operations in place, after which usable returns it.
 */
#include "kxextensionobjectbody.h"

namespace {
// The pointer type name is pasted from string literals, so Argument gives "KxArgumentPrivate*";
// the operations start null.
#define KX_BODY_ENTRY(name, dataTypeId, encodingId) {#name, dataTypeId, encodingId, "Kx" #name "Private*", nullptr},
KxExtensionObjectBodyType g_bodies[KxExtensionObjectBodyTypeCount] = {KX_EXTENSION_OBJECT_BODIES(KX_BODY_ENTRY)};
#undef KX_BODY_ENTRY
} // namespace

const KxExtensionObjectBodyType* KxExtensionObjectBodies_at(int index)
{
    if (index < 0 || index >= KxExtensionObjectBodyTypeCount)
        return nullptr;
    return &g_bodies[index];
}

const KxExtensionObjectBodyType* KxExtensionObjectBodies_find(qint32 dataTypeId)
{
    // A linear search that returns the first entry with the id.
    for (const KxExtensionObjectBodyType& body : g_bodies)
        if (body.dataTypeId == dataTypeId)
            return &body;
    return nullptr;
}

const KxExtensionObjectBodyType* KxExtensionObjectBodies_usable(qint32 dataTypeId)
{
    const KxExtensionObjectBodyType* body = KxExtensionObjectBodies_find(dataTypeId);
    return body && body->ops ? body : nullptr;
}

bool KxExtensionObjectBodies_install(qint32 dataTypeId, const KxExtensionObjectBodyOps* ops)
{
    for (KxExtensionObjectBodyType& body : g_bodies) {
        if (body.dataTypeId == dataTypeId) {
            body.ops = ops;
            return true;
        }
    }
    return false;
}
