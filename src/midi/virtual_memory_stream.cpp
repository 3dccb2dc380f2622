#include "midi/virtual_memory_stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

namespace tremolynx {
namespace {

int64_t PageSize() {
  static const int64_t kPageSize = ::sysconf(_SC_PAGESIZE);
  return kPageSize;
}

int64_t RoundUpToPage(int64_t bytes) {
  const int64_t page = PageSize();
  return (bytes + page - 1) / page * page;
}

// Reserved ranges of streams that are gone, kept for the next stream of the same capacity with
// their first pages still committed and zeroed: the many small tracks of a file read after
// another then cost no system call, where reserving, committing and releasing each cost one or
// two. Bounded, so that little memory stays committed unused.
struct SpareRange {
  uint8_t* memory;
  int32_t capacity;
  int64_t committed;
};
constexpr std::size_t kMaxSpareRanges = 32;
constexpr int64_t kMaxSpareCommitted = 64 * 1024;

std::mutex g_spare_lock;
std::vector<SpareRange> g_spares;  // guarded by gSpareLock

bool KeepSpare(const SpareRange& range) {
  std::lock_guard lock(g_spare_lock);
  if (g_spares.size() >= kMaxSpareRanges) return false;
  g_spares.push_back(range);
  return true;
}

std::optional<SpareRange> TakeSpare(int32_t capacity) {
  std::lock_guard lock(g_spare_lock);
  for (auto it = g_spares.rbegin(); it != g_spares.rend(); ++it) {
    if (it->capacity != capacity) continue;
    const SpareRange range = *it;
    g_spares.erase(std::next(it).base());
    return range;
  }
  return std::nullopt;
}

}  // namespace

VirtualMemoryStream::VirtualMemoryStream(int32_t capacity, int32_t initial_size)
    : capacity_(capacity) {
  if (capacity < 0) throw VirtualMemoryError("Capacity below zero");
  if (initial_size < 0) throw VirtualMemoryError("Size below zero");
  if (initial_size > capacity) throw VirtualMemoryError("Size exceeds capacity");
  if (const auto spare = capacity > 0 ? TakeSpare(capacity) : std::nullopt) {
    reserved_ = spare->memory;
    committed_ = spare->committed;
  } else if (capacity > 0) {
    void* range = ::mmap(nullptr, static_cast<std::size_t>(capacity), PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) throw VirtualMemoryError("Unable to reserve memory");
    reserved_ = static_cast<uint8_t*>(range);
  }
  try {
    CommitUpTo(initial_size);
  } catch (...) {
    if (reserved_ != nullptr) ::munmap(reserved_, static_cast<std::size_t>(capacity_));
    throw;
  }
  SetPointer(reserved_, initial_size);
}

VirtualMemoryStream::~VirtualMemoryStream() {
  if (reserved_ == nullptr) return;
  if (committed_ <= kMaxSpareCommitted) {
    // Committed memory must read as zero for the next owner; beyond Size it already does.
    std::memset(reserved_, 0, static_cast<std::size_t>(Size()));
    if (KeepSpare({reserved_, capacity_, committed_})) return;
  }
  ::munmap(reserved_, static_cast<std::size_t>(capacity_));
}

void VirtualMemoryStream::CommitUpTo(int64_t end) {
  const int64_t committed = RoundUpToPage(end);
  if (committed <= committed_) return;
  const auto length = static_cast<std::size_t>(committed - committed_);
  if (::mprotect(reserved_ + committed_, length, PROT_READ | PROT_WRITE) != 0)
    throw VirtualMemoryError("Unable to commit memory");
#ifdef MADV_POPULATE_WRITE
  // Committed memory is about to be written: one call maps its pages instead of one fault per
  // page. A kernel without it leaves the pages to fault in as before.
  ::madvise(reserved_ + committed_, length, MADV_POPULATE_WRITE);
#endif
  committed_ = committed;
}

void VirtualMemoryStream::ReleaseFrom(int64_t end, int64_t old_size) {
  const int64_t kept = RoundUpToPage(end);
  // The page that holds the new end stays committed; clear what lies beyond the end in it so a
  // later growth reads zero there as well.
  std::memset(reserved_ + end, 0, static_cast<std::size_t>(std::min(kept, old_size) - end));
  if (kept >= committed_) return;
  // Private anonymous pages given back read as zero when they are committed again.
  const auto length = static_cast<std::size_t>(committed_ - kept);
  ::madvise(reserved_ + kept, length, MADV_DONTNEED);
  ::mprotect(reserved_ + kept, length, PROT_NONE);
  committed_ = kept;
}

void VirtualMemoryStream::SetSize(int64_t new_size) {
  const int64_t size = Size();
  if (new_size == size) return;
  if (new_size > capacity_) throw VirtualMemoryError("Size exceeds capacity");
  if (new_size < 0) throw VirtualMemoryError("Size below zero");
  if (new_size > size) {
    const int64_t grow =
        std::min<int64_t>(std::max<int64_t>(new_size - size, kCommitStep), capacity_ - size);
    CommitUpTo(size + grow);
    SetPointer(reserved_, size + grow);
  } else {
    ReleaseFrom(new_size, size);
    SetPointer(reserved_, new_size);
  }
}

std::size_t VirtualMemoryStream::Write(std::span<const uint8_t> buffer) {
  if (buffer.empty()) return 0;
  const int64_t position = CurrentPosition();
  const int64_t end = position + static_cast<int64_t>(buffer.size());
  if (end > Size()) SetSize(end);
  std::memcpy(reserved_ + position, buffer.data(), buffer.size());
  Seek(end, kFromBeginning);
  return buffer.size();
}

}  // namespace tremolynx
