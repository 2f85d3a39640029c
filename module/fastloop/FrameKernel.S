/* The voice's frames in x87 assembly, for the fast loop (FastLoop.cpp): the
   steps of the reference loop in its order of operations, each narrowing one
   store and its reload, every intermediate on the x87 stack. Runs under the
   loop's control word, which the caller has loaded.

   std::uint32_t windbore_frame_kernel(FrameKernelArgs* args)

   [voice loop; called by the fast loop inside processSamples, on the host's
   processing thread, under the loop's control word] Renders
   args->count frames from read points located beforehand, or without them
   from one index per line that moves on by one sample per frame, and answers
   how many it rendered: it stops before a frame whose "Air In" sample is not
   finite or whose "LP Cutoff" sample has other bits than the last cutoff
   taken, which the caller renders itself. Steps the voice's state at
   args->voice in place (both filter sections, the feedback) and hands the
   lines' write and previous index back in *args.

   With args->pipelined set the frames run pipelined (STAGES): several frames
   in flight, each at another step, the same operations on the same values as
   one frame after another. The caller sets it only where that is exact: every
   read lies kFramesInFlight samples or more behind its frame's write.

   The kernel's scratch lives in its own stack frame (KF_*): the inputs it
   reads inside the loop, copied there on entry so that one register (VOICE)
   serves the voice's state, and the values handed from one step to a later
   one. The x86-64 form keeps every array's address in a register; the i686
   form, short of registers, reloads each from the frame where it is used (P_*
   name the register an address is used from, LOAD fetches it where needed).

   Non-commutative operations only ever have st(0) as destination: the AT&T
   forms that pop into st(i) swap the meaning of sub and subr. */
#include "FrameKernelLayout.h"

/* The kernel's frame, at the stack pointer once the prologue has made it:
   the inputs the loop reads (the arrays' addresses only on i686, where they
   do not stay in registers), the argument record, and the scratch. */
#define KF_AIR 0
#define KF_CUTOFF 8
#define KF_OUT 16
#define KF_BUFFER_A 24
#define KF_DIFF_A 32
#define KF_BUFFER_B 40
#define KF_DIFF_B 48
#define KF_POINT_A 56
#define KF_POINT_B 64
#define KF_COUNT 72
#define KF_LEVEL 76
#define KF_LENGTH 80
#define KF_INDEX_A 84
#define KF_FRACTION_A 88
#define KF_INDEX_B 92
#define KF_FRACTION_B 96
#define KF_SAVED_SP 100 /* i686: the stack pointer before the frame was aligned */
#define KF_ARGS 104
#define KF_P_LOW 112        /* b1 x x1 of the low-pass, rounded */
#define KF_P_HIGH 116       /* the same of the high-pass */
#define KF_NARROW 120       /* a narrowing's store and reload */
#define KF_LIMIT 124        /* the frames the pipeline renders */
#define KF_NARROW_DOUBLE 128
#define KF_RING_T 136       /* two frames' delayA reads, by frame */
#define KF_RING_S 144       /* two frames' delayB reads */
#define KF_CUBE 152         /* the cube, from its step to the clamp's */
#define KF_DISTANCE_LO 156  /* the clamp's distances |x - lo| and |x - hi|, to the line writes */
#define KF_DISTANCE_HI 160
#define KF_RING_FEEDBACK 168 /* four frames' feedback, by frame */
#define KF_RING_AIR 184     /* four frames' "Air In" samples */
#define KF_SIZE 200
/* x86-64: the frame's size that leaves the stack 16-byte aligned after the
   pushes of either convention (an even number of them, and the return address). */
#define KF_FRAME 208

/* The constants, read from memory where they are not on the x87 stack. */
#if defined(__x86_64__)
#define CONST(name) .L##name(%rip)
#else
#define CONST(name) .L##name
#endif

#if defined(__x86_64__)
#define VOICE %rdi
#define KSP %rsp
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
#define VOICE %esi
#define KSP %esp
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
#define LOAD(field, reg) movl field(KSP), reg
/* The index of frame k is the first frame's plus k. */
#define READ_INDEX(which, to) movl KF_INDEX_##which(KSP), to; addl KD, to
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
#define NARROW fstps KF_NARROW(KSP); flds KF_NARROW(KSP)
/* |x| of st(0) rounded to a double, then to a float: a distance of the clamp. */
#define DISTANCE fstpl KF_NARROW_DOUBLE(KSP); fldl KF_NARROW_DOUBLE(KSP); fabs; NARROW

/* advance: prev = w, w = (w + 1) mod length */
#define ADVANCE movl WD, PD; addl $1, WD; cmpl KF_LENGTH(KSP), WD; jne 2f; xorl WD, WD; 2:

/* One line's read of frame KD, buffer[i] + f x diff[i] unrounded in st(0):
   with `steady`, from the line's index and fraction in *args; else from the
   frame's read point. */
#define READ_AT(which) \
    LOAD(KF_DIFF_##which, P_DIFF_##which); fmuls (P_DIFF_##which,CQ,4); \
    LOAD(KF_BUFFER_##which, P_BUFFER_##which); fadds (P_BUFFER_##which,CQ,4)
#define READ_STEADY(which) READ_INDEX(which, CD); flds KF_FRACTION_##which(KSP); READ_AT(which)
#define READ_POINT(which) \
    LOAD(KF_POINT_##which, P_POINT_##which); movl (P_POINT_##which,KQ,8), CD; \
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
    LOAD(KF_BUFFER_##which, P_BUFFER_##which); fstps (P_BUFFER_##which,WQ,4); \
    flds (P_BUFFER_##which,PQ,4); fsubs (P_BUFFER_##which,WQ,4); \
    LOAD(KF_DIFF_##which, P_DIFF_##which); fstps (P_DIFF_##which,PQ,4)

/* A section's sum on its input x in st(0), with p = b1 x x1 rounded in *args
   at `p`: (((b0 x x + D) + p) + a1 x y1) - D, unrounded, in st(0); the guard
   D is st(guard). */
.macro SECTION_SUM section, p, guard
    fmuls \section+FS_B0(VOICE)
    fadd %st(\guard), %st
    fadds \p(KSP)
    flds \section+FS_A1(VOICE)
    fmuls \section+FS_Y1(VOICE)
    faddp %st, %st(1)
    fsub %st(\guard), %st
.endm

/* The low-pass on s in st(0), with p = b1 x x1 rounded in KF_P_LOW:
   y = (((b0 x s + D) + p) + a1 x y1) - D in st(0), unrounded; x1 = s. The
   guard D is st(guard) once s is on the stack. */
.macro LOW_PASS guard
    fsts VS_LOW+FS_X1(VOICE)
    SECTION_SUM VS_LOW, KF_P_LOW, \guard
.endm

/* The high-pass on -w, w in st(0): z unrounded pushed above w, its y1 stored
   rounded. The guard D is st(guard) once z is on the stack. */
.macro HIGH_PASS guard
    flds VS_HIGH+FS_B1(VOICE)
    fmuls VS_HIGH+FS_X1(VOICE)
    fstps KF_P_HIGH(KSP)
    fld %st(0)
    fchs
    fsts VS_HIGH+FS_X1(VOICE)
    SECTION_SUM VS_HIGH, KF_P_HIGH, \guard
    fsts VS_HIGH+FS_Y1(VOICE)
.endm

/* One frame after another; `steady` selects where the reads come from. */
.macro FRAMES steady
    .p2align 4
1:
    /* Frames the caller renders: a non-finite "Air In", a new "LP Cutoff". */
    LOAD(KF_AIR, P_AIR)
    movl (P_AIR,KQ,4), AD
    andl $0x7F800000, AD
    cmpl $0x7F800000, AD
    je 9f
    LOAD(KF_CUTOFF, P_CUTOFF)
    movl (P_CUTOFF,KQ,4), AD
    cmpl VS_LAST_CUTOFF(VOICE), AD
    jne 9f

    flds VS_FEEDBACK(VOICE)             /* fed */

    /* t = buffer[i] + f x diff[i] of delayA, rounded */
    READ_LINE A, \steady
    NARROW                             /* t, fed */

    /* s, the same on delayB */
    READ_LINE B, \steady
    NARROW                             /* s, t, fed */

    /* delayA takes "Air In" x 10 - fed, rounded: diff[prev] = buffer[prev] - it, buffer[w] = it */
    LOAD(KF_AIR, P_AIR)
    flds (P_AIR,KQ,4)
    fmuls CONST(ten)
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
    fmuls CONST(half)                /* shaped, s, fed */

    /* delayB takes shaped + fed, rounded */
    fadd %st(2), %st
    WRITE_LINE(B)                      /* s, fed */

    /* low-pass: y = (((b0 x s + D) + p) + a1 x y1) - D, p = b1 x x1 rounded; w = y rounded */
    flds VS_LOW+FS_B1(VOICE)
    fmuls VS_LOW+FS_X1(VOICE)
    fstps KF_P_LOW(KSP)
    LOW_PASS 4
    fstps VS_LOW+FS_Y1(VOICE)
    flds VS_LOW+FS_Y1(VOICE)            /* w, fed */

    /* high-pass on -w: z unrounded, its y1 rounded */
    HIGH_PASS 5                        /* z, w, fed */

    /* feedback = z x level, rounded; the output sample = 0.1 x w, rounded */
    fmuls KF_LEVEL(KSP)
    fstps VS_FEEDBACK(VOICE)
    fstp %st(1)                        /* w */
    fmul %st(4), %st                   /* x 0.1, 1 above */
    LOAD(KF_OUT, P_OUT)
    fstps (P_OUT,KQ,4)

    ADVANCE
    .if \steady
    NEXT_INDEX(A)
    NEXT_INDEX(B)
    .endif
    addl $1, KD
    cmpl KF_COUNT(KSP), KD
    jb 1b
9:
.endm

/* The pipelined form: frames in flight together, each in four stages one
   iteration apart. Iteration I runs six steps in this order, each on the frame
   it names; a value handed to a later step is the narrowing's own store,
   reloaded there, in the kernel's frame: in a field of its own (KF_CUBE,
   KF_DISTANCE_*) where the next frame's step overwrites it only after it is
   taken, else in a ring entry indexed by frame (KF_RING_*, two or four entries):

   step  frame            what                         takes                      leaves
   1     I - BEHIND_LOW   low-pass (the recurrence     RING_S[I-1]; w of frame    the low-pass's state
                          the loop waits on, first)    I-2, its y1, loaded first  (w in its y1)
   2     I                the frames to stop before,   "Air In", "LP Cutoff",     RING_AIR[I], RING_T[I],
                          both lines' reads            the read points            RING_S[I]
   3     I - BEHIND_HIGH  high-pass, feedback, output  w of frame I-2             RING_FEEDBACK[I-1], the
                                                                                  output of frame I-2
   4     I - BEHIND_WRITES  both lines' writes         RING_FEEDBACK[I-3],        the lines
                                                       RING_AIR[I-3],
                                                       DISTANCE_LO, DISTANCE_HI
   5     I - BEHIND_HIGH  the clamp's distances        CUBE                       DISTANCE_LO, DISTANCE_HI
   6     I - BEHIND_LOW   the cube                     RING_T[I-1]                CUBE

   A frame so takes its reads at iteration I, its cube and low-pass at I+1, its
   high-pass and the clamp at I+2, its line writes at I+3: the steps of one
   frame after another. The reads carry over one iteration (two entries, since
   step 2 writes frame I's before step 6 takes frame I-1's), the feedback two
   (made for frame I-1 at I, taken at I+2) and "Air In" three (taken after the
   output, which may share its memory, has been written): four entries. In the
   iterations that fill and drain the pipeline (`guarded`) a step without a
   frame stands idle. A frame to stop before sets the limit, which ends the
   loop after the iteration. */
#define BEHIND_LOW 1
#define BEHIND_HIGH 2
#define BEHIND_WRITES FK_WRITES_BEHIND
/* Ring entries by frame: the reads' two, the feedback's and "Air In"'s four. */
#define READ_RING 1
#define FRAME_RING 3

/* Skips to `label` unless iteration I (KD) has a frame for the step `behind`
   frames back: 0 <= I - behind < limit, compared unsigned. */
#define SKIP_UNLESS(behind, label) leal -behind(KQ), AD; cmpl KF_LIMIT(KSP), AD; jae label

.macro STAGES guarded, steady
    /* w of frame I-2: its narrowing's reload, before frame I-1's stores its own */
    flds VS_LOW+FS_Y1(VOICE)            /* w */

    /* step 1, frame I-1, low-pass: y = (((b0 x s + D) + p) + a1 x y1) - D, p = b1 x x1 rounded */
    .if \guarded
    SKIP_UNLESS(BEHIND_LOW, .Llow\@)
    .endif
    flds VS_LOW+FS_B1(VOICE)
    fmuls VS_LOW+FS_X1(VOICE)
    fstps KF_P_LOW(KSP)
    leal -BEHIND_LOW(KQ), AD
    andl $READ_RING, AD
    flds KF_RING_S(KSP,AQ,4)          /* s, w */
    LOW_PASS 4
    fstps VS_LOW+FS_Y1(VOICE)           /* w */
.Llow\@:

    /* step 2, frame I: the frames the caller renders (the limit then ends the loop
       after this iteration), then both lines' reads */
    .if \guarded
    cmpl KF_LIMIT(KSP), KD
    jae .Lreads\@
    .endif
    LOAD(KF_AIR, P_AIR)
    movl (P_AIR,KQ,4), AD
    movl KD, CD
    andl $FRAME_RING, CD
    movl AD, KF_RING_AIR(KSP,CQ,4)
    andl $0x7F800000, AD
    cmpl $0x7F800000, AD
    je .Lstop\@
    LOAD(KF_CUTOFF, P_CUTOFF)
    movl (P_CUTOFF,KQ,4), AD
    cmpl VS_LAST_CUTOFF(VOICE), AD
    jne .Lstop\@
    READ_LINE A, \steady
    movl KD, AD
    andl $READ_RING, AD
    fstps KF_RING_T(KSP,AQ,4)
    READ_LINE B, \steady
    movl KD, AD
    andl $READ_RING, AD
    fstps KF_RING_S(KSP,AQ,4)
    .if \steady
    NEXT_INDEX(A)
    NEXT_INDEX(B)
    .endif
    jmp .Lreads\@
.Lstop\@:
    movl KD, KF_LIMIT(KSP)
.Lreads\@:

    /* step 3, frame I-2, high-pass on -w: z unrounded, its y1 rounded; its
       feedback (frame I-1's) = z x level, rounded; its output sample = 0.1 x w, rounded */
    .if \guarded
    SKIP_UNLESS(BEHIND_HIGH, .Lnohigh\@)
    .endif
    HIGH_PASS 4                        /* z, w */
    fmuls KF_LEVEL(KSP)
    leal 1-BEHIND_HIGH(KQ), CD
    andl $FRAME_RING, CD
    fstps KF_RING_FEEDBACK(KSP,CQ,4)  /* w */
    fmul %st(4), %st                   /* x 0.1, 1 above */
    LOAD(KF_OUT, P_OUT)
    fstps -4*BEHIND_HIGH(P_OUT,KQ,4)
    .if \guarded
    jmp .Lhigh\@
.Lnohigh\@:
    fstp %st(0)
.Lhigh\@:
    .endif

    /* step 4, frame I-3, the lines: delayA takes "Air In" x 10 - fed, delayB
       shaped + fed, shaped = (((a + lo) + hi) - b) x 0.5; each rounded, with
       diff[prev] = buffer[prev] - it, buffer[w] = it */
    .if \guarded
    SKIP_UNLESS(BEHIND_WRITES, .Lwrites\@)
    .endif
    leal -BEHIND_WRITES(KQ), CD
    andl $FRAME_RING, CD
    flds KF_RING_FEEDBACK(KSP,CQ,4)   /* fed */
    flds KF_RING_AIR(KSP,CQ,4)
    fmuls CONST(ten)
    fsub %st(1), %st
    WRITE_LINE(A)                      /* fed */
    flds KF_DISTANCE_LO(KSP)               /* a, fed */
    fadd %st(2), %st                   /* a + (-1), 2 above */
    fadd %st(3), %st                   /* + 1 */
    fsubs KF_DISTANCE_HI(KSP)
    fmuls CONST(half)
    faddp %st, %st(1)                  /* shaped + fed */
    WRITE_LINE(B)
    ADVANCE
.Lwrites\@:

    /* step 5, frame I-2, the clamp's distances a = |x - lo|, b = |x - hi| */
    .if \guarded
    SKIP_UNLESS(BEHIND_HIGH, .Ldistances\@)
    .endif
    flds KF_CUBE(KSP)               /* x */
    fld %st(0)
    fsub %st(2), %st                   /* x - (-1), 2 above */
    fstpl KF_NARROW_DOUBLE(KSP)
    fldl KF_NARROW_DOUBLE(KSP)
    fabs
    fstps KF_DISTANCE_LO(KSP)              /* x */
    fsub %st(2), %st                   /* x - 1, 1 above */
    fstpl KF_NARROW_DOUBLE(KSP)
    fldl KF_NARROW_DOUBLE(KSP)
    fabs
    fstps KF_DISTANCE_HI(KSP)
.Ldistances\@:

    /* step 6, frame I-1, cube = t x t x t, rounded */
    .if \guarded
    SKIP_UNLESS(BEHIND_LOW, .Lcube\@)
    .endif
    leal -BEHIND_LOW(KQ), AD
    andl $READ_RING, AD
    flds KF_RING_T(KSP,AQ,4)          /* t */
    fld %st(0)
    fmul %st(1), %st
    fmulp %st, %st(1)
    fstps KF_CUBE(KSP)
.Lcube\@:

.endm

/* Frames through STAGES, `steady` as in FRAMES: BEHIND_WRITES iterations to
   fill the pipeline, the unguarded loop while every step has a frame, as many
   to drain it. */
.macro PIPELINE steady
    movl KF_COUNT(KSP), AD
    movl AD, KF_LIMIT(KSP)
    movl VS_FEEDBACK(VOICE), AD
    movl AD, KF_RING_FEEDBACK(KSP)
.Lfill\@:
    STAGES 1, \steady
    addl $1, KD
    cmpl $BEHIND_WRITES, KD
    jb .Lfill\@
    cmpl KF_LIMIT(KSP), KD
    jae .Ldrain\@
    .p2align 4
.Lsteady\@:
    STAGES 0, \steady
    addl $1, KD
    cmpl KF_LIMIT(KSP), KD
    jb .Lsteady\@
.Ldrain\@:
    movl KF_LIMIT(KSP), AD
    addl $BEHIND_WRITES, AD
    cmpl AD, KD
    jae .Ldrained\@
    STAGES 1, \steady
    addl $1, KD
    jmp .Ldrain\@
.Ldrained\@:
    /* the frames rendered, and the feedback of the next */
    movl KF_LIMIT(KSP), KD
    movl KD, AD
    andl $FRAME_RING, AD
    movl KF_RING_FEEDBACK(KSP,AQ,4), AD
    movl AD, VS_FEEDBACK(VOICE)
.endm

/* The constants, as FrameKernelLayout.h gives their bits. */
#if defined(_WIN32)
    .section .rdata,"dr"
#else
    .section .rodata
#endif
    .p2align 4
.Ltenth:
    .quad FK_TENTH_SIGNIFICAND
    .short FK_TENTH_EXPONENT
    .p2align 2
.Lguard:
    .long FK_GUARD_BITS
.Lten:
    .long FK_TEN_BITS
.LminusOne:
    .long FK_MINUS_ONE_BITS
.Lone:
    .long FK_ONE_BITS
.Lhalf:
    .long FK_HALF_BITS

/* The prologue saves the registers the calling convention keeps across a
   call and makes the frame. The Windows x86-64 convention passes the
   argument in %rcx and also keeps %rsi and %rdi (and %xmm6-%xmm15, which the
   kernel does not touch); its unwind data describes the pushes and the frame,
   so that a stack walk through the kernel (a debugger, a profiler, a host's
   crash handler) finds the caller. A 32-bit Windows caller aligns the stack
   to 4 bytes only: the i686 frame aligns itself to 16. */
#if defined(_WIN32) && defined(__x86_64__)
#define ENTRY_ARG %rcx
#define SAVE(reg) pushq reg; .seh_pushreg reg
#define MAKE_FRAME subq $KF_FRAME, %rsp; .seh_stackalloc KF_FRAME; .seh_endprologue
#elif defined(__x86_64__)
#define ENTRY_ARG %rdi
#define SAVE(reg) pushq reg
#define MAKE_FRAME subq $KF_FRAME, %rsp
#endif

/* An input of the call copied into the frame, through %ecx; the argument record is in AQ. */
#define COPY(from, to) movl from(AQ), CD; movl CD, to(KSP)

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
    movl 20(%esp), AQ
    movl %esp, CD
    subl $KF_SIZE, %esp
    andl $-16, %esp
    movl CD, KF_SAVED_SP(%esp)
    COPY(FK_AIR, KF_AIR)
    COPY(FK_CUTOFF, KF_CUTOFF)
    COPY(FK_OUT, KF_OUT)
    COPY(FK_BUFFER_A, KF_BUFFER_A)
    COPY(FK_DIFF_A, KF_DIFF_A)
    COPY(FK_BUFFER_B, KF_BUFFER_B)
    COPY(FK_DIFF_B, KF_DIFF_B)
    COPY(FK_POINT_A, KF_POINT_A)
    COPY(FK_POINT_B, KF_POINT_B)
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
    MAKE_FRAME
    movq ENTRY_ARG, AQ
    movq FK_AIR(AQ), P_AIR
    movq FK_CUTOFF(AQ), P_CUTOFF
    movq FK_OUT(AQ), P_OUT
    movq FK_BUFFER_A(AQ), P_BUFFER_A
    movq FK_DIFF_A(AQ), P_DIFF_A
    movq FK_BUFFER_B(AQ), P_BUFFER_B
    movq FK_DIFF_B(AQ), P_DIFF_B
    movq FK_POINT_A(AQ), P_POINT_A
    movq FK_POINT_B(AQ), P_POINT_B
#endif
    mov AQ, KF_ARGS(KSP)
    COPY(FK_COUNT, KF_COUNT)
    COPY(FK_LEVEL, KF_LEVEL)
    COPY(FK_LENGTH, KF_LENGTH)
    COPY(FK_INDEX_A, KF_INDEX_A)
    COPY(FK_FRACTION_A, KF_FRACTION_A)
    COPY(FK_INDEX_B, KF_INDEX_B)
    COPY(FK_FRACTION_B, KF_FRACTION_B)
    mov FK_VOICE(AQ), VOICE
    xorl KD, KD
    movl FK_WRITE_INDEX(AQ), WD
    movl FK_PREV_INDEX(AQ), PD
    cmpl $0, KF_COUNT(KSP)
    je .Lend
    fldt CONST(tenth)
    flds CONST(guard)
    flds CONST(one)
    flds CONST(minusOne)
    movl FK_PIPELINED(AQ), CD
#if defined(__x86_64__)
    testq P_POINT_A, P_POINT_A
    jne .Lpoints
    movl KF_INDEX_A(KSP), INDEX_A
    movl KF_INDEX_B(KSP), INDEX_B
#else
    cmpl $0, KF_POINT_A(KSP)
    jne .Lpoints
#endif
    testl CD, CD
    jne .Lpipelined
    FRAMES 1
    jmp .Ldone
.Lpipelined:
    PIPELINE 1
    jmp .Ldone
.Lpoints:
    testl CD, CD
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
    mov KF_ARGS(KSP), AQ
    movl WD, FK_WRITE_INDEX(AQ)
    movl PD, FK_PREV_INDEX(AQ)
    movl KD, %eax
#if defined(__i386__)
    movl KF_SAVED_SP(%esp), %esp
    popl %ebp
    popl %edi
    popl %esi
    popl %ebx
#else
    addq $KF_FRAME, %rsp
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
