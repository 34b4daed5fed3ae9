// The program's own code makes no heap allocation in a whole run: the
// dialogue runs here in-process through pipes, with every malloc() and
// operator new counted while it runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

int truly_dialogue_main();  // src/dialogue/main.cc's main, renamed for this
                            // test

#if defined(__GLIBC__) && !defined(TRULY_SANITIZE)
#define TRULY_COUNTS_ALLOCATIONS 1

extern "C" {
// The replacements below must call these glibc entry points; calling malloc() there would recurse
// without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}

namespace {
bool counting = false;
int allocations = 0;
// Runs after the allocation, so a failed request counts too; the pointer passes through unchanged.
void* counted(void* pointer) {
  if (counting) ++allocations;
  return pointer;
}
}  // namespace

// glibc lets a program replace its allocator; these count, then hand on.
extern "C" void* malloc(std::size_t size) {
  return counted(__libc_malloc(size));
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  return counted(__libc_calloc(count, size));
}
extern "C" void* realloc(void* pointer, std::size_t size) {
  return counted(__libc_realloc(pointer, size));
}
extern "C" void free(void* pointer) { __libc_free(pointer); }

// A size of 0 asks for one byte, because malloc(0) may return null, which would be taken here for
// failure. The count is made once, in malloc() above.
void* operator new(std::size_t size) {
  if (void* pointer = std::malloc(size == 0 ? 1 : size)) return pointer;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t /*size*/) noexcept {
  std::free(pointer);
}
void operator delete[](void* pointer, std::size_t /*size*/) noexcept {
  std::free(pointer);
}
#endif

namespace {

TEST(AllocationTest, AWholePipedRunAllocatesNothing) {
#ifndef TRULY_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocations are counted only with glibc, unsanitized";
#else
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  // The first line answers the maximum; the second newline is the key that ends the dialogue.
  const std::string typed = "100\n\n";
  ASSERT_EQ(::write(input[1], typed.data(), typed.size()),
            static_cast<ssize_t>(typed.size()));
  ::close(input[1]);
  const int saved_in = ::dup(STDIN_FILENO);
  const int saved_out = ::dup(STDOUT_FILENO);
  ::dup2(input[0], STDIN_FILENO);
  ::dup2(output[1], STDOUT_FILENO);

  // Only the dialogue runs while this is set: the strings built before and after, and the test
  // framework, may allocate freely.
  counting = true;
  const int status = truly_dialogue_main();
  counting = false;

  ::dup2(saved_in, STDIN_FILENO);
  ::dup2(saved_out, STDOUT_FILENO);
  ::close(output[1]);
  std::string shown;
  char buffer[512];
  ssize_t got = 0;
  // Nothing drains the pipe during the run, so the output has to fit in its buffer. Both write
  // ends are closed by now, which lets read() return 0 instead of blocking.
  while ((got = ::read(output[0], buffer, sizeof buffer)) > 0) {
    shown.append(buffer, static_cast<std::size_t>(got));
  }

  EXPECT_EQ(status, 0);
  EXPECT_EQ(allocations, 0);
  // 49 depends on the generator starting from state 1: the 1000 draws in 0..99 sum to
  // 49000..49999, and the division truncates.
  EXPECT_NE(shown.find("between 1 and 100 was 49."), std::string::npos)
      << shown;
#endif
}

}  // namespace
