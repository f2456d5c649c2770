#pragma once
// Moved to the public platform interface; kept so that code written against the old
// path still builds until its includes are updated.
#include <orb/platform/AtomicFile.h>
