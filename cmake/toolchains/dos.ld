/* A DOS .COM program: one segment of 64 KiB whose first 256 bytes are the PSP that DOS
   builds, the image loaded from offset 100h, the zero-initialised data after it, and the
   stack at the top. The link fails when they do not fit, so that no build can overrun its
   segment at run time. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

STACK_SIZE = 0x1000;
PROVIDE(dos_least_version = 0x031e);  /* DOS 3.30, as INT 21h 30h gives it */
dos_psp = 0;

SECTIONS
{
  . = 0x100;
  .text : {
    *(.start)
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*) .init_array))
    __init_array_end = .;
  }
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  __stack_top = 0x10000 - 16;
  __stack_bottom = __stack_top - STACK_SIZE;
  ASSERT(__bss_end <= __stack_bottom, "the program, its data and its stack exceed 64 KiB")
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu*) }
}
