// The process's operator new family. Every allocation is checked, and a failed one ends the process
// through handle_alloc_failure instead of throwing std::bad_alloc: no caller has a recovery path,
// so the nothrow forms end the process as well rather than hand back a null pointer.
#include <cstdlib>
#include <new>

#include "os.hpp"
#include "trellis/panic.hpp"

// Referenced by the linker (--undefined) so that this object always joins the executable.
extern "C" {
extern const int trellis_allocation_hooks;
const int trellis_allocation_hooks = 1;
}

namespace {

void* allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) trellis::handle_alloc_failure(size);
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  std::size_t alignment = static_cast<std::size_t>(align);
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* p = trellis::os::allocate_aligned(size == 0 ? 1 : size, alignment);
  if (p == nullptr) trellis::handle_alloc_failure(size);
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, align);
}

// Aligned memory goes back through the aligned forms, which the language pairs with aligned new
// (Windows keeps it apart from malloc's).
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { trellis::os::free_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { trellis::os::free_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { trellis::os::free_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  trellis::os::free_aligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  trellis::os::free_aligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  trellis::os::free_aligned(p);
}
