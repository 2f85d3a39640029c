/* The voice's frames in x87 assembly, for the fast loop (FastLoop.cpp): the
   steps of the reference loop in its order of operations, each narrowing one
   store and its reload, every intermediate on the x87 stack. Runs under the
   loop's control word, which the caller has loaded.

   std::uint32_t windbore_frame_kernel(FrameKernelArgs* args)

   Renders args->count frames from read points located beforehand, or without
   them from one index per line that moves on by one sample per frame, and
   answers how many it rendered: it stops before a frame whose "Air In" sample is not
   finite or whose "LP Cutoff" sample has other bits than the last cutoff taken,
   which the caller renders itself. Updates the write and previous index, the
   feedback and both filter sections' state in *args.

   Non-commutative operations only ever have st(0) as destination: the AT&T
   forms that pop into st(i) swap the meaning of sub and subr. */
#include "FrameKernelLayout.h"

#if defined(__x86_64__)
#define ARGS %rdi
#define KQ %r8
#define KD %r8d
#define WQ %r9
#define WD %r9d
#define PQ %r10
#define PD %r10d
#define AQ %rax
#define AD %eax
#define CQ %rcx
#define CD %ecx
#define DQ %rdx
#define MOVP movq
#elif defined(__i386__)
#define ARGS %esi
#define KQ %edi
#define KD %edi
#define WQ %ebx
#define WD %ebx
#define PQ %ebp
#define PD %ebp
#define AQ %eax
#define AD %eax
#define CQ %ecx
#define CD %ecx
#define DQ %edx
#define MOVP movl
#else
#error "The frame kernel is x87 code: build for x86 or x86-64."
#endif

#if defined(_WIN32) && defined(__i386__)
#define KERNEL _windbore_frame_kernel
#else
#define KERNEL windbore_frame_kernel
#endif

/* x rounded to a float under the rounding in force, kept in st(0). */
#define NARROW fstps FK_NARROW(ARGS); flds FK_NARROW(ARGS)
/* |x| of st(0) rounded to a double, then to a float: a distance of the clamp. */
#define DISTANCE fstpl FK_NARROW_DOUBLE(ARGS); fldl FK_NARROW_DOUBLE(ARGS); fabs; NARROW

.macro FRAMES steady
    .p2align 4
1:
    /* Frames the caller renders: a non-finite "Air In", a new "LP Cutoff". */
    MOVP FK_AIR(ARGS), DQ
    movl (DQ,KQ,4), AD
    andl $0x7F800000, AD
    cmpl $0x7F800000, AD
    je 9f
    MOVP FK_CUTOFF(ARGS), DQ
    movl (DQ,KQ,4), AD
    cmpl FK_CUTOFF_BITS(ARGS), AD
    jne 9f

    flds FK_FEEDBACK(ARGS)             /* fed */

    /* t = buffer[i] + f * diff[i] of delayA, rounded */
    .if \steady
    movl FK_INDEX_A(ARGS), CD
    flds FK_FRACTION_A(ARGS)
    .else
    MOVP FK_POINT_A(ARGS), DQ
    movl (DQ,KQ,8), CD
    flds 4(DQ,KQ,8)
    .endif
    MOVP FK_DIFF_A(ARGS), AQ
    fmuls (AQ,CQ,4)
    MOVP FK_BUFFER_A(ARGS), AQ
    fadds (AQ,CQ,4)
    NARROW                             /* t, fed */

    /* s, the same on delayB */
    .if \steady
    movl FK_INDEX_B(ARGS), CD
    flds FK_FRACTION_B(ARGS)
    .else
    MOVP FK_POINT_B(ARGS), DQ
    movl (DQ,KQ,8), CD
    flds 4(DQ,KQ,8)
    .endif
    MOVP FK_DIFF_B(ARGS), AQ
    fmuls (AQ,CQ,4)
    MOVP FK_BUFFER_B(ARGS), AQ
    fadds (AQ,CQ,4)
    NARROW                             /* s, t, fed */

    /* delayA takes "Air In" x 10 - fed, rounded: diff[prev] = buffer[prev] - it, buffer[w] = it */
    MOVP FK_AIR(ARGS), DQ
    flds (DQ,KQ,4)
    fmuls FK_TEN(ARGS)
    fsub %st(3), %st
    fstps FK_INPUT_A(ARGS)             /* s, t, fed */
    MOVP FK_BUFFER_A(ARGS), AQ
    flds (AQ,PQ,4)
    fsubs FK_INPUT_A(ARGS)
    MOVP FK_DIFF_A(ARGS), DQ
    fstps (DQ,PQ,4)
    movl FK_INPUT_A(ARGS), CD
    movl CD, (AQ,WQ,4)

    /* cube = t x t x t, rounded */
    fxch %st(1)                        /* t, s, fed */
    fld %st(0)
    fmul %st(1), %st
    fmulp %st, %st(1)
    NARROW                             /* x, s, fed */

    /* shaped = (((a + lo) + hi) - b) x 0.5, a = |x - lo| and b = |x - hi| */
    fld %st(0)
    fsubs FK_MINUS_ONE(ARGS)
    DISTANCE                           /* a, x, s, fed */
    fxch %st(1)
    fsubs FK_ONE(ARGS)
    DISTANCE                           /* b, a, s, fed */
    fxch %st(1)
    fadds FK_MINUS_ONE(ARGS)
    fadds FK_ONE(ARGS)
    fsub %st(1), %st
    fstp %st(1)
    fmuls FK_HALF(ARGS)                /* shaped, s, fed */

    /* delayB takes shaped + fed, rounded */
    fadd %st(2), %st
    fstps FK_INPUT_B(ARGS)             /* s, fed */
    MOVP FK_BUFFER_B(ARGS), AQ
    flds (AQ,PQ,4)
    fsubs FK_INPUT_B(ARGS)
    MOVP FK_DIFF_B(ARGS), DQ
    fstps (DQ,PQ,4)
    movl FK_INPUT_B(ARGS), CD
    movl CD, (AQ,WQ,4)

    /* low-pass: y = (((b0 x s + D) + p) + a1 x y1) - D, p = b1 x x1 rounded; w = y rounded */
    flds FK_LOW+FK_B1(ARGS)
    fmuls FK_LOW+FK_X1(ARGS)
    fstps FK_P_LOW(ARGS)
    fsts FK_LOW+FK_X1(ARGS)
    fmuls FK_LOW+FK_B0(ARGS)
    fadds FK_GUARD(ARGS)
    fadds FK_P_LOW(ARGS)
    flds FK_LOW+FK_A1(ARGS)
    fmuls FK_LOW+FK_Y1(ARGS)
    faddp %st, %st(1)
    fsubs FK_GUARD(ARGS)
    fstps FK_LOW+FK_Y1(ARGS)
    flds FK_LOW+FK_Y1(ARGS)            /* w, fed */

    /* high-pass on -w: z unrounded, its y1 rounded */
    flds FK_HIGH+FK_B1(ARGS)
    fmuls FK_HIGH+FK_X1(ARGS)
    fstps FK_P_HIGH(ARGS)
    fld %st(0)
    fchs
    fsts FK_HIGH+FK_X1(ARGS)
    fmuls FK_HIGH+FK_B0(ARGS)
    fadds FK_GUARD(ARGS)
    fadds FK_P_HIGH(ARGS)
    flds FK_HIGH+FK_A1(ARGS)
    fmuls FK_HIGH+FK_Y1(ARGS)
    faddp %st, %st(1)
    fsubs FK_GUARD(ARGS)
    fsts FK_HIGH+FK_Y1(ARGS)           /* z, w, fed */

    /* feedback = z x level, rounded; the output sample = 0.1 x w, rounded */
    fmuls FK_LEVEL(ARGS)
    fstps FK_FEEDBACK(ARGS)
    fstp %st(1)                        /* w */
    fldt FK_TENTH(ARGS)
    fmulp %st, %st(1)
    MOVP FK_OUT(ARGS), DQ
    fstps (DQ,KQ,4)

    /* advance: prev = w, w = (w + 1) mod length */
    movl WD, PD
    addl $1, WD
    cmpl FK_LENGTH(ARGS), WD
    jne 2f
    xorl WD, WD
2:
    .if \steady
    addl $1, FK_INDEX_A(ARGS)
    addl $1, FK_INDEX_B(ARGS)
    .endif
    addl $1, KD
    cmpl FK_COUNT(ARGS), KD
    jb 1b
9:

.endm

    .text
    .globl KERNEL
#if defined(__ELF__)
    .hidden KERNEL
    .type KERNEL, @function
#endif
    .p2align 4
KERNEL:
#if defined(__i386__)
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    movl 20(%esp), ARGS
#endif
    xorl KD, KD
    movl FK_WRITE_INDEX(ARGS), WD
    movl FK_PREV_INDEX(ARGS), PD
    cmpl $0, FK_COUNT(ARGS)
    je .Ldone
    MOVP FK_POINT_A(ARGS), AQ
    test AQ, AQ
    jz .Lsteady
    FRAMES 0
    jmp .Ldone
.Lsteady:
    FRAMES 1
.Ldone:
    movl WD, FK_WRITE_INDEX(ARGS)
    movl PD, FK_PREV_INDEX(ARGS)
    movl KD, %eax
#if defined(__i386__)
    popl %ebp
    popl %edi
    popl %esi
    popl %ebx
#endif
    ret
#if defined(__ELF__)
    .size KERNEL, .-KERNEL
    .section .note.GNU-stack,"",@progbits
#endif
