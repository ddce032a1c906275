// What a DOS C runtime gives a .COM program, for the programs built for DOS: the start of
// the image, its arguments split from the command tail, the memory functions that the
// compiler and the modules call, and the compiler's one helper. The program is one segment
// of 64 KiB, with CS, DS, ES and SS all at its PSP; cmake/toolchains/dos.ld lays it out.
#include <cstddef>
#include <cstdint>

#include "dos_calls.h"

extern "C" {
// The program's main, called here under a name of the runtime's own, as C runtimes do.
int program_main(int argc, char** argv) asm("main");
extern const std::uint8_t dos_psp[256];  // the PSP that DOS built, at offset 0
extern char __bss_start[];
extern char __bss_end[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
[[noreturn]] void dos_start();
}

// DOS enters a .COM at offset 100h with SP near the top of the memory it gave, and with the
// 32-bit registers' upper halves as they happen to be. The code addresses through ESP, EBP,
// ESI and EDI, so those start clean, and the stack at the segment's top. The program needs
// a 386 (its code), DOS 3.3 (its file calls) and a whole segment (its stack), and says so on
// standard error when one is missing, before it touches the stack. The processor is checked
// first, in code that an 8086 runs: an 8086 or 80186 keeps the top four bits of FLAGS set,
// a 286 in real mode keeps them clear, and a 386 lets them change. A test program may take
// an older DOS by linking with its own dos_least_version.
asm(R"(
  .section .start, "ax"
  .globl _start
_start:
  pushfw
  popw %bx
  movw %bx, %ax
  andw $0x0fff, %ax
  pushw %ax
  popfw
  pushfw
  popw %ax
  andw $0xf000, %ax
  cmpw $0xf000, %ax
  je 1f
  movw %bx, %ax
  orw $0xf000, %ax
  pushw %ax
  popfw
  pushfw
  popw %ax
  pushw %bx
  popfw
  testw $0xf000, %ax
  jnz dos_processor_checked
1:
  movw $dos_processor_message, %dx
  movw $dos_processor_message_end - dos_processor_message, %cx
  movw $2, %bx
  movb $0x40, %ah
  int $0x21
  movw $0x4c03, %ax
  int $0x21
dos_processor_message:
  .ascii "DarTolk needs a 386 or later.\r\n"
dos_processor_message_end:
  .globl dos_processor_checked
dos_processor_checked:
  movb $0x30, %ah
  int $0x21
  xchgb %al, %ah
  cmpw $dos_least_version, %ax
  jb 1f
  movw %cs, %ax
  addw $0x1000, %ax
  jc 2f
  cmpw %ax, 0x2
  jb 2f
  xorl %ebp, %ebp
  xorl %esi, %esi
  xorl %edi, %edi
  movl $__stack_top, %esp
  cld
  call dos_start
1:
  movw $dos_version_message, %dx
  movw $dos_version_message_end - dos_version_message, %cx
  jmp 3f
2:
  movw $dos_memory_message, %dx
  movw $dos_memory_message_end - dos_memory_message, %cx
3:
  movw $2, %bx
  movb $0x40, %ah
  int $0x21
  movw $0x4c03, %ax
  int $0x21
dos_version_message:
  .ascii "DarTolk needs DOS 3.3 or later.\r\n"
dos_version_message_end:
dos_memory_message:
  .ascii "DarTolk needs 64 KiB of memory.\r\n"
dos_memory_message_end:
  .text
)");

namespace {

constexpr std::uint16_t SEGMENT_PARAGRAPHS = 0x1000;  // 64 KiB in 16-byte paragraphs
constexpr std::size_t MOST_ARGUMENTS = 64;            // a tail of 127 bytes holds at most 64

// The command tail and the program's path from the environment, split as C runtimes split
// them: the arguments' bytes each followed by a NUL.
char argument_text[128];
char program_path[128];
char* arguments[MOST_ARGUMENTS + 2];

// The program's own path, as DOS 3 and later put it after the environment's strings.
void copy_program_path() {
  const std::uint16_t environment = static_cast<std::uint16_t>(dos_psp[0x2c] | dos_psp[0x2d] << 8);
  std::uint16_t at = 0;
  while (environment != 0 &&
         (far_byte(environment, at) != 0 || far_byte(environment, at + 1) != 0)) {
    ++at;
  }
  at += 4;  // the two NULs, then the count of strings that follow
  for (std::size_t i = 0; environment != 0 && i + 1 < sizeof program_path; ++i, ++at) {
    if ((program_path[i] = static_cast<char>(far_byte(environment, at))) == '\0') {
      break;
    }
  }
}

// Splits the command tail as Microsoft's C runtime does: blanks and tabs part arguments,
// double quotes group them, and backslashes are themselves except before a quote, where
// each pair stands for one backslash and an odd one out for the quote itself.
int split_command_tail() {
  const auto* tail = reinterpret_cast<const char*>(dos_psp + 0x81);
  const std::size_t length = dos_psp[0x80];
  std::size_t at = 0;
  char* out = argument_text;
  int count = 1;
  arguments[0] = program_path;
  for (;;) {
    while (at < length && (tail[at] == ' ' || tail[at] == '\t')) {
      ++at;
    }
    if (at >= length || tail[at] == '\r' || count > static_cast<int>(MOST_ARGUMENTS)) {
      break;
    }
    arguments[count++] = out;
    bool quoted = false;
    for (; at < length && tail[at] != '\r' && (quoted || (tail[at] != ' ' && tail[at] != '\t'));) {
      std::size_t backslashes = 0;
      while (at < length && tail[at] == '\\') {
        ++backslashes;
        ++at;
      }
      const bool before_quote = at < length && tail[at] == '"';
      for (std::size_t i = 0; i < (before_quote ? backslashes / 2 : backslashes); ++i) {
        *out++ = '\\';
      }
      if (before_quote) {
        if (backslashes % 2 == 1) {
          *out++ = '"';
        } else {
          quoted = !quoted;
        }
        ++at;
      } else if (at < length && tail[at] != '\r' &&
                 (quoted || (tail[at] != ' ' && tail[at] != '\t'))) {
        *out++ = tail[at++];
      }
    }
    *out++ = '\0';
  }
  arguments[count] = nullptr;
  return count;
}

// DOS gives a .COM all of its free memory; the program needs its segment alone, and gives
// the rest back for the programs it runs and those after it.
void give_back_memory() {
  const std::uint16_t paragraphs = SEGMENT_PARAGRAPHS;
  std::uint16_t ax = 0x4a00;
  asm volatile("int $0x21" : "+a"(ax) : "b"(paragraphs) : "cc", "memory");
}

}  // namespace

void dos_start() {
  for (char* byte = __bss_start; byte != __bss_end; ++byte) {
    *byte = 0;
  }
  for (auto* constructor = __init_array_start; constructor != __init_array_end; ++constructor) {
    (*constructor)();
  }
  give_back_memory();
  copy_program_path();
  const int status = program_main(split_command_tail(), arguments);
  asm volatile("int $0x21" ::"a"(static_cast<std::uint16_t>(0x4c00 | (status & 0xff))));
  __builtin_unreachable();
}

// The memory functions: string instructions, which every x86 runs fast, on the 32-bit
// registers whose upper halves are zero in this segment. A backward move, which only an
// overlap needs, goes a byte at a time.
extern "C" {

// Four bytes a move, then the rest: a 386 moves a double word in the time of a byte.
void* memcpy(void* destination, const void* source, std::size_t size) {
  void* to = destination;
  std::size_t words = size / 4;
  asm volatile("addr32 rep movsl\n\tmovl %3, %%ecx\n\taddr32 rep movsb"
               : "+D"(to), "+S"(source), "+c"(words)
               : "r"(size % 4)
               : "memory");
  return destination;
}

void* memmove(void* destination, const void* source, std::size_t size) {
  if (destination <= source || size == 0) {
    return memcpy(destination, source, size);
  }
  char* to = static_cast<char*>(destination) + size - 1;
  const char* from = static_cast<const char*>(source) + size - 1;
  asm volatile("std\n\taddr32 rep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(size) : : "memory");
  return destination;
}

void* memset(void* destination, int byte, std::size_t size) {
  void* to = destination;
  std::size_t words = size / 4;
  const std::uint32_t fill = static_cast<unsigned char>(byte) * 0x01010101U;
  asm volatile("addr32 rep stosl\n\tmovl %3, %%ecx\n\taddr32 rep stosb"
               : "+D"(to), "+c"(words)
               : "a"(fill), "r"(size % 4)
               : "memory");
  return destination;
}

// A compare and a search by the string instructions, which a 386 runs in a few clocks a
// byte, a loop of plain instructions in several times that.
int memcmp(const void* a, const void* b, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const void* x = a;
  const void* y = b;
  asm volatile("addr32 repe cmpsb" : "+S"(x), "+D"(y), "+c"(size) : : "cc", "memory");
  const auto last_x = static_cast<const unsigned char*>(x)[-1];
  const auto last_y = static_cast<const unsigned char*>(y)[-1];
  return last_x == last_y ? 0 : last_x < last_y ? -1 : 1;
}

void* memchr(const void* bytes, int byte, std::size_t size) {
  if (size == 0) {
    return nullptr;
  }
  const void* at = bytes;
  asm volatile("addr32 repne scasb" : "+D"(at), "+c"(size) : "a"(byte) : "cc", "memory");
  const auto* const last = static_cast<const unsigned char*>(at) - 1;
  return *last == static_cast<unsigned char>(byte) ? const_cast<unsigned char*>(last) : nullptr;
}

std::size_t strlen(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return length;
}

// The count of trailing zero bits of a 64-bit word, which a 386 finds in two halves.
int __ctzdi2(unsigned long long word) {
  const auto low = static_cast<std::uint32_t>(word);
  return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<std::uint32_t>(word >> 32));
}
}
