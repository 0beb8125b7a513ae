// The door's memory while it idles.
#pragma once

namespace talok {

// Gives the pages of the heap that nothing holds any more back to the system:
// what the start read and drew (files, folder listings, the first screen) is
// freed by the time the door waits for its caller, but the C library keeps
// the pages, and an idle door would carry them for the whole call.
void release_free_heap_pages();

}  // namespace talok
