/* The voice's frames in x87 assembly, for the fast loop (FastLoop.cpp): the
   steps of the reference loop in its order of operations, each narrowing one
   store and its reload, every intermediate on the x87 stack. Runs under the
   loop's control word, which the caller has loaded.

   std::uint32_t windbore_frame_kernel(FrameKernelArgs* args)

   Renders args->count frames from read points located beforehand, or without
   them from one index per line that moves on by one sample per frame, and
   answers how many it rendered: it stops before a frame whose "Air In" sample
   is not finite or whose "LP Cutoff" sample has other bits than the last cutoff
   taken, which the caller renders itself. Updates the write and previous index,
   the feedback and both filter sections' state in *args.

   With args->pipelined set the frames run pipelined (STAGES): several frames
   in flight, each at another step, the same operations on the same values as
   one frame after another. The caller sets it only where that is exact: every
   read lies kFramesInFlight samples or more behind its frame's write.

   The x86-64 form keeps every array's address in a register; the i686 form,
   short of registers, reloads each from *args where it is used (P_* name the
   register an address is used from, LOAD fetches it where needed).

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
#define AD %eax
#define AQ %rax
#define CQ %rcx
#define CD %ecx
#define P_AIR %rsi
#define P_CUTOFF %r11
#define P_OUT %rdx
#define P_BUFFER_A %rbx
#define P_DIFF_A %rbp
#define P_BUFFER_B %r12
#define P_DIFF_B %r13
#define P_POINT_A %r14
#define P_POINT_B %r15
#define LOAD(field, reg)
/* In steady frames the read points' registers hold the indexes. */
#define INDEX_A %r14d
#define INDEX_B %r15d
#define READ_INDEX(which, to) movl INDEX_##which, to
#define NEXT_INDEX(which) addl $1, INDEX_##which
#elif defined(__i386__)
#define ARGS %esi
#define KQ %edi
#define KD %edi
#define WQ %ebx
#define WD %ebx
#define PQ %ebp
#define PD %ebp
#define AD %eax
#define AQ %eax
#define CQ %ecx
#define CD %ecx
#define P_AIR %edx
#define P_CUTOFF %edx
#define P_OUT %edx
#define P_BUFFER_A %eax
#define P_DIFF_A %edx
#define P_BUFFER_B %eax
#define P_DIFF_B %edx
#define P_POINT_A %edx
#define P_POINT_B %edx
#define LOAD(field, reg) movl field(ARGS), reg
/* The index of frame k is the first frame's plus k. */
#define READ_INDEX(which, to) movl FK_INDEX_##which(ARGS), to; addl KD, to
#define NEXT_INDEX(which)
#else
#error "The frame kernel is x87 code: build for x86 or x86-64."
#endif

#if defined(_WIN32) && defined(__i386__)
#define KERNEL _windbore_frame_kernel
#else
#define KERNEL windbore_frame_kernel
#endif

/* Four constants stay below the frame's values on the x87 stack, from the top:
   -1, 1, the guard D and the extended 0.1. Each use names its register for the
   number of the frame's values above the constants at that point, given in the
   comment beside it. */

/* x rounded to a float under the rounding in force, kept in st(0). */
#define NARROW fstps FK_NARROW(ARGS); flds FK_NARROW(ARGS)
/* |x| of st(0) rounded to a double, then to a float: a distance of the clamp. */
#define DISTANCE fstpl FK_NARROW_DOUBLE(ARGS); fldl FK_NARROW_DOUBLE(ARGS); fabs; NARROW

/* advance: prev = w, w = (w + 1) mod length */
#define ADVANCE movl WD, PD; addl $1, WD; cmpl FK_LENGTH(ARGS), WD; jne 2f; xorl WD, WD; 2:

/* One line's read of frame KD, buffer[i] + f x diff[i] unrounded in st(0):
   with `steady`, from the line's index and fraction in *args; else from the
   frame's read point. */
#define READ_AT(which) \
    LOAD(FK_DIFF_##which, P_DIFF_##which); fmuls (P_DIFF_##which,CQ,4); \
    LOAD(FK_BUFFER_##which, P_BUFFER_##which); fadds (P_BUFFER_##which,CQ,4)
#define READ_STEADY(which) READ_INDEX(which, CD); flds FK_FRACTION_##which(ARGS); READ_AT(which)
#define READ_POINT(which) \
    LOAD(FK_POINT_##which, P_POINT_##which); movl (P_POINT_##which,KQ,8), CD; \
    flds 4(P_POINT_##which,KQ,8); READ_AT(which)
.macro READ_LINE which, steady
    .if \steady
    .ifc \which, A
    READ_STEADY(A)
    .else
    READ_STEADY(B)
    .endif
    .else
    .ifc \which, A
    READ_POINT(A)
    .else
    READ_POINT(B)
    .endif
    .endif
.endm

/* The rounded input in st(0) into a line, popped: buffer[w] = it and
   diff[prev] = buffer[prev] - it. */
#define WRITE_LINE(which) \
    LOAD(FK_BUFFER_##which, P_BUFFER_##which); fstps (P_BUFFER_##which,WQ,4); \
    flds (P_BUFFER_##which,PQ,4); fsubs (P_BUFFER_##which,WQ,4); \
    LOAD(FK_DIFF_##which, P_DIFF_##which); fstps (P_DIFF_##which,PQ,4)

/* A section's sum on its input x in st(0), with p = b1 x x1 rounded in *args
   at `p`: (((b0 x x + D) + p) + a1 x y1) - D, unrounded, in st(0); the guard
   D is st(guard). */
.macro SECTION_SUM section, p, guard
    fmuls \section+FK_B0(ARGS)
    fadd %st(\guard), %st
    fadds \p(ARGS)
    flds \section+FK_A1(ARGS)
    fmuls \section+FK_Y1(ARGS)
    faddp %st, %st(1)
    fsub %st(\guard), %st
.endm

/* The low-pass on s in st(0), with p = b1 x x1 rounded in FK_P_LOW:
   y = (((b0 x s + D) + p) + a1 x y1) - D in st(0), unrounded; x1 = s. The
   guard D is st(guard) once s is on the stack. */
.macro LOW_PASS guard
    fsts FK_LOW+FK_X1(ARGS)
    SECTION_SUM FK_LOW, FK_P_LOW, \guard
.endm

/* The high-pass on -w, w in st(0): z unrounded pushed above w, its y1 stored
   rounded. The guard D is st(guard) once z is on the stack. */
.macro HIGH_PASS guard
    flds FK_HIGH+FK_B1(ARGS)
    fmuls FK_HIGH+FK_X1(ARGS)
    fstps FK_P_HIGH(ARGS)
    fld %st(0)
    fchs
    fsts FK_HIGH+FK_X1(ARGS)
    SECTION_SUM FK_HIGH, FK_P_HIGH, \guard
    fsts FK_HIGH+FK_Y1(ARGS)
.endm

/* One frame after another; `steady` selects where the reads come from. */
.macro FRAMES steady
    .p2align 4
1:
    /* Frames the caller renders: a non-finite "Air In", a new "LP Cutoff". */
    LOAD(FK_AIR, P_AIR)
    movl (P_AIR,KQ,4), AD
    andl $0x7F800000, AD
    cmpl $0x7F800000, AD
    je 9f
    LOAD(FK_CUTOFF, P_CUTOFF)
    movl (P_CUTOFF,KQ,4), AD
    cmpl FK_LAST_CUTOFF(ARGS), AD
    jne 9f

    flds FK_FEEDBACK(ARGS)             /* fed */

    /* t = buffer[i] + f x diff[i] of delayA, rounded */
    READ_LINE A, \steady
    NARROW                             /* t, fed */

    /* s, the same on delayB */
    READ_LINE B, \steady
    NARROW                             /* s, t, fed */

    /* delayA takes "Air In" x 10 - fed, rounded: diff[prev] = buffer[prev] - it, buffer[w] = it */
    LOAD(FK_AIR, P_AIR)
    flds (P_AIR,KQ,4)
    fmuls FK_TEN(ARGS)
    fsub %st(3), %st
    WRITE_LINE(A)                      /* s, t, fed */

    /* cube = t x t x t, rounded */
    fxch %st(1)                        /* t, s, fed */
    fld %st(0)
    fmul %st(1), %st
    fmulp %st, %st(1)
    NARROW                             /* x, s, fed */

    /* shaped = (((a + lo) + hi) - b) x 0.5, a = |x - lo| and b = |x - hi| */
    fld %st(0)
    fsub %st(4), %st                   /* x - (-1), 4 above */
    DISTANCE                           /* a, x, s, fed */
    fxch %st(1)
    fsub %st(5), %st                   /* x - 1, 4 above */
    DISTANCE                           /* b, a, s, fed */
    fxch %st(1)
    fadd %st(4), %st                   /* a + (-1), 4 above */
    fadd %st(5), %st                   /* + 1 */
    fsub %st(1), %st
    fstp %st(1)
    fmuls FK_HALF(ARGS)                /* shaped, s, fed */

    /* delayB takes shaped + fed, rounded */
    fadd %st(2), %st
    WRITE_LINE(B)                      /* s, fed */

    /* low-pass: y = (((b0 x s + D) + p) + a1 x y1) - D, p = b1 x x1 rounded; w = y rounded */
    flds FK_LOW+FK_B1(ARGS)
    fmuls FK_LOW+FK_X1(ARGS)
    fstps FK_P_LOW(ARGS)
    LOW_PASS 4
    fstps FK_LOW+FK_Y1(ARGS)
    flds FK_LOW+FK_Y1(ARGS)            /* w, fed */

    /* high-pass on -w: z unrounded, its y1 rounded */
    HIGH_PASS 5                        /* z, w, fed */

    /* feedback = z x level, rounded; the output sample = 0.1 x w, rounded */
    fmuls FK_LEVEL(ARGS)
    fstps FK_FEEDBACK(ARGS)
    fstp %st(1)                        /* w */
    fmul %st(4), %st                   /* x 0.1, 1 above */
    LOAD(FK_OUT, P_OUT)
    fstps (P_OUT,KQ,4)

    ADVANCE
    .if \steady
    NEXT_INDEX(A)
    NEXT_INDEX(B)
    .endif
    addl $1, KD
    cmpl FK_COUNT(ARGS), KD
    jb 1b
9:
.endm

/* Skips to `label` unless iteration I (KD) has a frame for the stage `behind`
   frames back: 0 <= I - behind < limit, compared unsigned. */
#define SKIP_UNLESS(behind, label) leal -behind(KQ), AD; cmpl FK_LIMIT(ARGS), AD; jae label

/* Frames in flight together, each in four stages one iteration apart.
   Iteration I runs, in this order: the low-pass of frame I-1 (the recurrence
   the loop waits on, issued first), the reads of frame I (a whole iteration
   before its low-pass), the high-pass, feedback and output of frame I-2, the
   line writes of frame I-3, the clamp distances of frame I-2 and the cube of
   frame I-1. A value handed to a later stage is the narrowing's own store,
   reloaded there: in a slot (FK_SLOT_*) where it is taken before the next
   frame's stage overwrites it, else in a ring by frame (FK_RING_*): the reads,
   the feedback, made two iterations before its use, and the "Air In" sample,
   read three iterations after (when the output, which may share its memory,
   has been written). In the first and the last iterations (`guarded`) a stage
   without a frame stands idle. A frame to stop before (see FRAMES) sets the
   limit, which ends the loop after the iteration. */
.macro STAGES guarded, steady
    /* w of frame I-2: its narrowing's reload, before frame I-1's stores its own */
    flds FK_LOW+FK_Y1(ARGS)            /* w */

    /* frame I-1, low-pass: y = (((b0 x s + D) + p) + a1 x y1) - D, p = b1 x x1 rounded */
    .if \guarded
    SKIP_UNLESS(1, .Llow\@)
    .endif
    flds FK_LOW+FK_B1(ARGS)
    fmuls FK_LOW+FK_X1(ARGS)
    fstps FK_P_LOW(ARGS)
    leal -1(KQ), AD
    andl $1, AD
    flds FK_RING_S(ARGS,AQ,4)          /* s, w */
    LOW_PASS 4
    fstps FK_LOW+FK_Y1(ARGS)           /* w */
.Llow\@:

    /* frame I: the frames the caller renders (the limit then ends the loop
       after this iteration), then both lines' reads */
    .if \guarded
    cmpl FK_LIMIT(ARGS), KD
    jae .Lreads\@
    .endif
    LOAD(FK_AIR, P_AIR)
    movl (P_AIR,KQ,4), AD
    movl KD, CD
    andl $3, CD
    movl AD, FK_RING_AIR(ARGS,CQ,4)
    andl $0x7F800000, AD
    cmpl $0x7F800000, AD
    je .Lstop\@
    LOAD(FK_CUTOFF, P_CUTOFF)
    movl (P_CUTOFF,KQ,4), AD
    cmpl FK_LAST_CUTOFF(ARGS), AD
    jne .Lstop\@
    READ_LINE A, \steady
    movl KD, AD
    andl $1, AD
    fstps FK_RING_T(ARGS,AQ,4)
    READ_LINE B, \steady
    movl KD, AD
    andl $1, AD
    fstps FK_RING_S(ARGS,AQ,4)
    .if \steady
    NEXT_INDEX(A)
    NEXT_INDEX(B)
    .endif
    jmp .Lreads\@
.Lstop\@:
    movl KD, FK_LIMIT(ARGS)
.Lreads\@:

    /* frame I-2, high-pass on -w: z unrounded, its y1 rounded; its feedback
       (frame I-1's) = z x level, rounded; its output sample = 0.1 x w, rounded */
    .if \guarded
    SKIP_UNLESS(2, .Lnohigh\@)
    .endif
    HIGH_PASS 4                        /* z, w */
    fmuls FK_LEVEL(ARGS)
    leal -1(KQ), CD
    andl $3, CD
    fstps FK_RING_FEEDBACK(ARGS,CQ,4)  /* w */
    fmul %st(4), %st                   /* x 0.1, 1 above */
    LOAD(FK_OUT, P_OUT)
    fstps -8(P_OUT,KQ,4)
    .if \guarded
    jmp .Lhigh\@
.Lnohigh\@:
    fstp %st(0)
.Lhigh\@:
    .endif

    /* frame I-3, the lines: delayA takes "Air In" x 10 - fed, delayB
       shaped + fed, shaped = (((a + lo) + hi) - b) x 0.5; each rounded, with
       diff[prev] = buffer[prev] - it, buffer[w] = it */
    .if \guarded
    SKIP_UNLESS(3, .Lwrites\@)
    .endif
    leal 1(KQ), CD
    andl $3, CD
    flds FK_RING_FEEDBACK(ARGS,CQ,4)   /* fed */
    flds FK_RING_AIR(ARGS,CQ,4)
    fmuls FK_TEN(ARGS)
    fsub %st(1), %st
    WRITE_LINE(A)                      /* fed */
    flds FK_SLOT_A(ARGS)               /* a, fed */
    fadd %st(2), %st                   /* a + (-1), 2 above */
    fadd %st(3), %st                   /* + 1 */
    fsubs FK_SLOT_B(ARGS)
    fmuls FK_HALF(ARGS)
    faddp %st, %st(1)                  /* shaped + fed */
    WRITE_LINE(B)
    ADVANCE
.Lwrites\@:

    /* frame I-2, the clamp's distances a = |x - lo|, b = |x - hi| */
    .if \guarded
    SKIP_UNLESS(2, .Ldistances\@)
    .endif
    flds FK_SLOT_X(ARGS)               /* x */
    fld %st(0)
    fsub %st(2), %st                   /* x - (-1), 2 above */
    fstpl FK_NARROW_DOUBLE(ARGS)
    fldl FK_NARROW_DOUBLE(ARGS)
    fabs
    fstps FK_SLOT_A(ARGS)              /* x */
    fsub %st(2), %st                   /* x - 1, 1 above */
    fstpl FK_NARROW_DOUBLE(ARGS)
    fldl FK_NARROW_DOUBLE(ARGS)
    fabs
    fstps FK_SLOT_B(ARGS)
.Ldistances\@:

    /* frame I-1, cube = t x t x t, rounded */
    .if \guarded
    SKIP_UNLESS(1, .Lcube\@)
    .endif
    leal -1(KQ), AD
    andl $1, AD
    flds FK_RING_T(ARGS,AQ,4)          /* t */
    fld %st(0)
    fmul %st(1), %st
    fmulp %st, %st(1)
    fstps FK_SLOT_X(ARGS)
.Lcube\@:

.endm

/* Frames through STAGES, `steady` as in FRAMES: three iterations to fill the
   pipeline, the unguarded loop while every stage has a frame, three to drain it. */
.macro PIPELINE steady
    movl FK_COUNT(ARGS), AD
    movl AD, FK_LIMIT(ARGS)
    movl FK_FEEDBACK(ARGS), AD
    movl AD, FK_RING_FEEDBACK(ARGS)
.Lfill\@:
    STAGES 1, \steady
    addl $1, KD
    cmpl $3, KD
    jb .Lfill\@
    cmpl FK_LIMIT(ARGS), KD
    jae .Ldrain\@
    .p2align 4
.Lsteady\@:
    STAGES 0, \steady
    addl $1, KD
    cmpl FK_LIMIT(ARGS), KD
    jb .Lsteady\@
.Ldrain\@:
    movl FK_LIMIT(ARGS), AD
    addl $3, AD
    cmpl AD, KD
    jae .Ldrained\@
    STAGES 1, \steady
    addl $1, KD
    jmp .Ldrain\@
.Ldrained\@:
    /* the frames rendered, and the feedback of the next */
    movl FK_LIMIT(ARGS), KD
    movl KD, AD
    andl $3, AD
    movl FK_RING_FEEDBACK(ARGS,AQ,4), AD
    movl AD, FK_FEEDBACK(ARGS)
.endm

/* x86-64 prologue and epilogue: the registers the calling convention keeps
   across a call, saved and restored. The Windows convention passes the argument
   in %rcx and also keeps %rsi and %rdi (and %xmm6-%xmm15, which the kernel does
   not touch); its unwind data describes the pushes, so that a stack walk
   through the kernel (a debugger, a profiler, a host's crash handler) finds
   the caller. */
#if defined(_WIN32) && defined(__x86_64__)
#define SAVE(reg) pushq reg; .seh_pushreg reg
#define PROLOGUE_END .seh_endprologue; movq %rcx, ARGS
#else
#define SAVE(reg) pushq reg
#define PROLOGUE_END
#endif

    .text
    .globl KERNEL
#if defined(__ELF__)
    .hidden KERNEL
    .type KERNEL, @function
#endif
    .p2align 4
#if defined(_WIN32) && defined(__x86_64__)
    .def KERNEL; .scl 2; .type 32; .endef
    .seh_proc KERNEL
#endif
KERNEL:
#if defined(__i386__)
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    movl 20(%esp), ARGS
#else
    SAVE(%rbx)
    SAVE(%rbp)
    SAVE(%r12)
    SAVE(%r13)
    SAVE(%r14)
    SAVE(%r15)
#if defined(_WIN32)
    SAVE(%rsi)
    SAVE(%rdi)
#endif
    PROLOGUE_END
    movq FK_AIR(ARGS), P_AIR
    movq FK_CUTOFF(ARGS), P_CUTOFF
    movq FK_OUT(ARGS), P_OUT
    movq FK_BUFFER_A(ARGS), P_BUFFER_A
    movq FK_DIFF_A(ARGS), P_DIFF_A
    movq FK_BUFFER_B(ARGS), P_BUFFER_B
    movq FK_DIFF_B(ARGS), P_DIFF_B
    movq FK_POINT_A(ARGS), P_POINT_A
    movq FK_POINT_B(ARGS), P_POINT_B
#endif
    xorl KD, KD
    movl FK_WRITE_INDEX(ARGS), WD
    movl FK_PREV_INDEX(ARGS), PD
    cmpl $0, FK_COUNT(ARGS)
    je .Lend
    fldt FK_TENTH(ARGS)
    flds FK_GUARD(ARGS)
    flds FK_ONE(ARGS)
    flds FK_MINUS_ONE(ARGS)
    cmpl $0, FK_POINT_A(ARGS)
    jne .Lpoints
#if defined(__x86_64__)
    cmpl $0, FK_POINT_A+4(ARGS)
    jne .Lpoints
    movl FK_INDEX_A(ARGS), INDEX_A
    movl FK_INDEX_B(ARGS), INDEX_B
#endif
    cmpl $0, FK_PIPELINED(ARGS)
    jne .Lpipelined
    FRAMES 1
    jmp .Ldone
.Lpipelined:
    PIPELINE 1
    jmp .Ldone
.Lpoints:
    cmpl $0, FK_PIPELINED(ARGS)
    jne .Lpipelined_points
    FRAMES 0
    jmp .Ldone
.Lpipelined_points:
    PIPELINE 0
.Ldone:
    fstp %st(0)
    fstp %st(0)
    fstp %st(0)
    fstp %st(0)
.Lend:
    movl WD, FK_WRITE_INDEX(ARGS)
    movl PD, FK_PREV_INDEX(ARGS)
    movl KD, %eax
#if defined(__i386__)
    popl %ebp
    popl %edi
    popl %esi
    popl %ebx
#else
#if defined(_WIN32)
    popq %rdi
    popq %rsi
#endif
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbp
    popq %rbx
#endif
    ret
#if defined(_WIN32) && defined(__x86_64__)
    .seh_endproc
#endif
#if defined(__ELF__)
    .size KERNEL, .-KERNEL
    .section .note.GNU-stack,"",@progbits
#endif
