// fork(): a child uses the library as a fresh process would. Handlers registered when the library is
// loaded take the library's short locks before fork(), so that the child copies its state whole, let
// them go after it in the parent, and in the child rebuild each chip (Chip::rebuildInChild).
#pragma once

namespace simpleio {

// The handles' registry and each open handle's chip (handles.cpp): locked before fork(), then let go in
// the parent or rebuilt in the child.
void lockHandlesForFork();
void unlockHandlesAfterFork();
void rebuildHandlesInChild();

}  // namespace simpleio
