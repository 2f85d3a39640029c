/* Byte offsets of FrameKernelArgs (FrameKernel.h), shared by the C++ side and
   the assembly of FrameKernel.S; the C++ side checks each one. Pointers take
   8-byte slots in both builds: a 32-bit one fills the low half. */
#ifndef WINDBORE_FRAME_KERNEL_LAYOUT_H
#define WINDBORE_FRAME_KERNEL_LAYOUT_H

#define FK_BUFFER_A 0
#define FK_DIFF_A 8
#define FK_BUFFER_B 16
#define FK_DIFF_B 24
#define FK_POINT_A 32
#define FK_POINT_B 40
#define FK_AIR 48
#define FK_CUTOFF 56
#define FK_OUT 64
#define FK_WRITE_INDEX 72
#define FK_PREV_INDEX 76
#define FK_LENGTH 80
#define FK_COUNT 84
#define FK_LAST_CUTOFF 88
#define FK_FEEDBACK 92
#define FK_LEVEL 96
#define FK_P_LOW 100
#define FK_P_HIGH 104
#define FK_NARROW 108
#define FK_NARROW_DOUBLE 112
#define FK_LOW 120
#define FK_HIGH 140
#define FK_TEN 160
#define FK_GUARD 164
#define FK_MINUS_ONE 168
#define FK_ONE 172
#define FK_HALF 176
#define FK_PIPELINED 180
#define FK_TENTH 184
#define FK_INDEX_A 200
#define FK_FRACTION_A 204
#define FK_INDEX_B 208
#define FK_FRACTION_B 212
#define FK_RING_T 216
#define FK_RING_S 224
#define FK_SLOT_X 232
#define FK_SLOT_A 236
#define FK_SLOT_B 240
#define FK_LIMIT 244
#define FK_RING_FEEDBACK 248
#define FK_RING_AIR 264
#define FK_SIZE 280

/* Inside a filter section: b0, b1, a1, x1, y1. */
#define FK_B0 0
#define FK_B1 4
#define FK_A1 8
#define FK_X1 12
#define FK_Y1 16

#endif
