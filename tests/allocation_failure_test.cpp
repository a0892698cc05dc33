// No export lets an exception out: with every allocation refused, each
// export returns a documented failure instead of unwinding into its C caller.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tarnix.h"

namespace {

// The operators below replace the global ones, so this flag governs every allocation in the
// program, the tests' and the library's alike.
std::atomic<bool> g_refuse{false};

void* allocate(std::size_t n) {
  if (g_refuse.load()) throw std::bad_alloc();
  // Size 0 asks malloc for 1 byte, so a successful allocation is never null.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
// The nothrow forms turn the refusal into nullptr, as their contract requires.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Every block came from malloc, so free releases it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int32_t kEscaped = 1000;  // no export result has this value

// The call with every allocation refused; kEscaped when anything was thrown.
template <typename Call>
int32_t refusing(Call call) {
  // Refusal is on only for the call itself, so gtest's own allocations around it succeed.
  g_refuse = true;
  int32_t r;
  try {
    r = call();
  } catch (...) {
    // Any exception, not only bad_alloc, counts as escaped.
    r = kEscaped;
  }
  g_refuse = false;
  return r;
}

int32_t DSC_CALL any_device(DSINFO*) { return 1; }

TEST(AllocationFailure, EveryExportReturnsAResult) {
  DSINFO d{};
  d.device_ip = inet_addr("127.0.0.1");
  d.flags = DSC_FLAG_DIRECT;
  int32_t session = -1;
  ASSERT_EQ(dsc_Attach(&d, &session), DSC_OK);
  // Keeps any wait in the calls below short.
  dsc_LibSetTimeout(session, 20, 0);
  char name[40] = {};
  int32_t got = 0;
  NETSTATINFO entries[4];
  int32_t listener = -1;
  int32_t spare = -1;

  // Each export maps the refusal to its own code, and dsc_Detach still returns DSC_OK with no
  // allocation possible.
  EXPECT_EQ(refusing([&] { return dsc_GetName(session, name); }), DSC_EFAIL);
  EXPECT_EQ(refusing([&] { return dsc_GetNetstat(session, 4, &got, entries); }), DSC_EFAIL);
  EXPECT_EQ(refusing([&] { return dsc_EnumSearch(static_cast<int32_t>(inet_addr("127.0.0.1")), any_device); }),
            DSC_EFAIL);
  EXPECT_EQ(refusing([&] { return dsc_Attach(&d, &spare); }), DSC_ENOMEM);
  EXPECT_EQ(refusing([&] { return dsc_IPLocationStart(&listener, inet_addr("127.0.0.1"), 0); }), DSC_ESOCKET);
  EXPECT_EQ(refusing([&] { return dsc_Detach(session); }), DSC_OK);
}

}  // namespace
