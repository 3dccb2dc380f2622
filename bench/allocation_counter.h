#pragma once

namespace tremolynx::bench {

// Allocations made in the whole process so far: the benchmark that links allocation_counter.cpp
// replaces the global operator new to count them, and reads the counter around the code it
// measures.
long AllocationCount();

}  // namespace tremolynx::bench
