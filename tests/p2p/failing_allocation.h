#pragma once

// Makes the next nothrow array new of this test program return null, as it would when memory
// has run out. The envelope is the only thing the engine allocates that way.
void FailNextNothrowArrayNew();
