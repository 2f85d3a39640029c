/* void windbore_call_skewed(SeProcessEntry entry, SeModuleRecord* record,
                             std::int32_t bufferOffset, std::int32_t sampleFrames,
                             std::uint32_t skew)

   Calls the process entry with the stack pointer `skew` bytes below a 16-byte
   boundary at the call, as a 32-bit Windows host may: its calling convention
   keeps the stack aligned to 4 bytes only. */
    .text
    .globl _windbore_call_skewed
_windbore_call_skewed:
    pushl %ebp
    movl %esp, %ebp
    andl $-16, %esp
    subl 24(%ebp), %esp
    subl $16, %esp
    movl 12(%ebp), %eax
    movl %eax, 0(%esp)
    movl 16(%ebp), %eax
    movl %eax, 4(%esp)
    movl 20(%ebp), %eax
    movl %eax, 8(%esp)
    call *8(%ebp)
    movl %ebp, %esp
    popl %ebp
    ret

/* std::uint32_t windbore_call_skewed_words(const void* entry, std::uint32_t skew,
                                            const std::uint32_t* words, std::uint32_t count)

   Calls any cdecl entry with `count` 32-bit words as its arguments (a float's
   bits for a float), the stack pointer `skew` bytes below a 16-byte boundary at
   the call; answers what the entry left in eax. */
    .globl _windbore_call_skewed_words
_windbore_call_skewed_words:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 20(%ebp), %ecx
    andl $-16, %esp
    subl 12(%ebp), %esp
    leal 0(,%ecx,4), %eax
    addl $15, %eax
    andl $-16, %eax
    subl %eax, %esp
    movl 16(%ebp), %esi
    movl %esp, %edi
    cld
    rep movsl
    call *8(%ebp)
    leal -8(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
