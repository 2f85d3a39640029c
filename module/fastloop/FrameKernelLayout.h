/* What the frame kernel (FrameKernel.S) and the C++ side share: the byte
   offsets of its argument record (FrameKernelArgs, FrameKernel.h) and of the
   voice's state it steps in place (VoiceState, module/VoiceState.h), and the
   bits of its constants. The C++ side checks each one. Pointers take 8-byte
   slots in both builds: a 32-bit one fills the low half. */
#ifndef WINDBORE_FRAME_KERNEL_LAYOUT_H
#define WINDBORE_FRAME_KERNEL_LAYOUT_H

/* FrameKernelArgs: the inputs of one call, and the write position it hands back. */
#define FK_VOICE 0
#define FK_BUFFER_A 8
#define FK_DIFF_A 16
#define FK_BUFFER_B 24
#define FK_DIFF_B 32
#define FK_POINT_A 40
#define FK_POINT_B 48
#define FK_AIR 56
#define FK_CUTOFF 64
#define FK_OUT 72
#define FK_WRITE_INDEX 80
#define FK_PREV_INDEX 84
#define FK_LENGTH 88
#define FK_COUNT 92
#define FK_LEVEL 96
#define FK_PIPELINED 100
#define FK_INDEX_A 104
#define FK_FRACTION_A 108
#define FK_INDEX_B 112
#define FK_FRACTION_B 116
#define FK_SIZE 120

/* VoiceState: the two filter sections, the feedback and the last cutoff. */
#define VS_LOW 0
#define VS_HIGH 20
#define VS_FEEDBACK 40
#define VS_LAST_CUTOFF 44

/* Inside a filter section: b0, b1, a1, x1, y1. */
#define FS_B0 0
#define FS_B1 4
#define FS_A1 8
#define FS_X1 12
#define FS_Y1 16

/* The pipelined form: how many iterations after its reads a frame's line
   writes run (FrameKernel.S, STAGES); the frames read meanwhile read before
   the writes of this many frames in flight. */
#define FK_WRITES_BEHIND 3

/* The constants of a frame, as bits: the 80-bit output gain (the extended
   value nearest 0.1: significand, then sign and exponent), the filters'
   denormal guard, the gain of "Air In", the clamp's bounds and its halving. */
#define FK_TENTH_SIGNIFICAND 0xCCCCCCCCCCCCCCCD
#define FK_TENTH_EXPONENT 0x3FFB
#define FK_GUARD_BITS 0x219392EF
#define FK_TEN_BITS 0x41200000
#define FK_MINUS_ONE_BITS 0xBF800000
#define FK_ONE_BITS 0x3F800000
#define FK_HALF_BITS 0x3F000000

#endif
