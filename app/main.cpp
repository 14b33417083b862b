// Kestrix Probolex: the program entry.
#include <cstdio>

#include "kxprogram.h"

// The display check runs before any Qt object exists.
int main(int argc, char** argv)
{
    const QString missing = kxMissingDisplayMessage(argc, argv);
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", missing.toLocal8Bit().constData());
        // Exits with status 1, after printing the message on stderr.
        return 1;
    }
    return kxRunProgram(argc, argv);
}
