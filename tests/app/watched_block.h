#pragma once

// Tells whether one heap block made with new[] has been given back with delete[]: the
// progress texts are such blocks, and one that is dropped or never delivered must still be
// freed. The test program replaces the array forms of new and delete to watch for it.
void WatchBlock(const void* block);
bool WatchedBlockFreed();
