#include "fork.h"

#include <pthread.h>

#include "chip.h"
#include "hid.h"

namespace simpleio {

namespace {

// hidapi's lock first: it may be held for a search of the bus, and no thread waiting for it holds one of
// the chips' locks meanwhile. No other lock of the library is ever taken while one is held, so this order
// cannot deadlock with a call.
void prepare() {
    hid::lockForFork();
    lockHandlesForFork();
    defaultChip().lockForFork();
}

void inParent() {
    defaultChip().unlockAfterFork();
    unlockHandlesAfterFork();
    hid::unlockAfterFork();
}

void inChild() {
    defaultChip().rebuildInChild();
    rebuildHandlesInChild();
    hid::unlockAfterFork();
}

// At load, before the program can fork with the library in use.
const int kRegistered = pthread_atfork(prepare, inParent, inChild);

}  // namespace

}  // namespace simpleio
