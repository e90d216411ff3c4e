// The few pieces of Microsoft's C++ runtime that the SDK's static web-view loader (built with
// MSVC) calls and MinGW's runtime lacks. Linked only into Zuvo.exe.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

extern "C" {

// Stack-cookie checks (/GS): the loader's functions mix the cookie into their frame on entry
// and hand it back to the check on return. Another value means the frame was overwritten:
// the process ends at once, as Windows' fail-fast does (no handler runs on a broken stack).
std::uintptr_t __security_cookie = 0x2B992DDFA232;
void __security_check_cookie(std::uintptr_t cookie) {
  if (cookie == __security_cookie) return;
  __asm__ __volatile__("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE));
  __builtin_unreachable();
}

// Control-flow guard's indirect call: the target is in rax, so the dispatcher just jumps.
void zuvo_guard_dispatch();
__asm__(
    ".text\n"
    ".globl zuvo_guard_dispatch\n"
    "zuvo_guard_dispatch:\n"
    "  jmp *%rax\n");
void* __guard_dispatch_icall_fptr = reinterpret_cast<void*>(&zuvo_guard_dispatch);

// Thread-safe function statics. MSVC's code compares a static's guard with the thread's epoch
// (_Init_thread_epoch, a thread-local read through the TLS index) and calls the header when the
// guard is newer; the header marks the guard -1 when this thread is to initialise it. Here the
// thread-local epoch stays 0 (its copy lies in the image's TLS block, where MSVC's code looks),
// so every use of an initialised static passes through the header, which then returns at once.
// One process-wide lock, held from header to footer, serialises first initialisations; the
// loader has a handful of statics. It is recursive because one static's initialiser may use
// another for the first time on the same thread.
__asm__(
    ".section .tls$ZUVO,\"dw\"\n"
    ".globl _Init_thread_epoch\n"
    ".balign 4\n"
    "_Init_thread_epoch:\n"
    "  .long 0\n"
    ".text\n");
}

namespace {
std::recursive_mutex initLock;
int globalEpoch = 0;
}  // namespace

extern "C" void _Init_thread_header(int* guard) {
  initLock.lock();
  if (*guard == 0) {
    *guard = -1;  // this thread initialises; the lock is held until the footer
    return;
  }
  initLock.unlock();
}

extern "C" void _Init_thread_footer(int* guard) {
  *guard = ++globalEpoch;
  initLock.unlock();
}

// operator new(size_t, const std::nothrow_t&) and std::nothrow under their MSVC names.
extern "C" void* zuvoNewNothrow(std::size_t size) __asm__("\"??2@YAPEAX_KAEBUnothrow_t@std@@@Z\"");
extern "C" void* zuvoNewNothrow(std::size_t size) {
  return ::operator new(size, std::nothrow);
}
extern "C" const char zuvoNothrow __asm__("\"?nothrow@std@@3Unothrow_t@1@B\"") = 0;
